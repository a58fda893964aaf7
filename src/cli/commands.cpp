#include "cli/commands.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "cli/key_output.h"
#include "cli/outcome.h"
#include "cli/signals.h"
#include "cli/standard_streams.h"
#include "cli/text_input.h"
#include "cli/translation.h"
#include "core/archive/archive_format.h"
#include "core/cipher/key_drawing.h"
#include "core/cipher/key_length.h"
#include "core/io/file_access.h"
#include "core/io/run_failed.h"
#include "core/operations/archive_extraction.h"
#include "core/operations/archive_writer.h"
#include "core/operations/file_run.h"

namespace tarvelin::cli {
namespace {

constexpr const char* kDefaultKeyLength = "6";
// Bytes of the archive table held before they are printed: a table of up to some 300,000 rows comes out
// whole after the scan, or not at all when the scan fails; a longer one, which only an archive of markers
// by the million makes, is printed as it is found, in the memory of this much.
constexpr std::size_t kListBatch = 4 << 20;

[[noreturn]] void Refuse(const std::string& message) { throw CommandError(kRefused, message); }
[[noreturn]] void Fail(const std::string& message) { throw CommandError(kRunFailed, message); }

std::string SameFileWords(const std::string& first, const std::string& second) {
    return Printf(_("%s and %s: one and the same file"), first.c_str(), second.c_str());
}

// What `word` (a file or a step) met: "WORD: REASON".
std::string Said(const std::string& word, const std::string& reason) {
    // TRANSLATORS: a file, or a step of a command, then what went wrong with it.
    return Printf(_("%s: %s"), word.c_str(), reason.c_str());
}

std::string CannotCreate(const std::string& name, const RunFailed& failure) {
    return Printf(_("%s: cannot create: %s"), name.c_str(), ReasonWords(failure).c_str());
}

// What a refused or failed step says, in the command line's words: `word` names the file the step is
// about, `left` says what the command's files hold afterwards (empty: nothing was touched yet). Refusals
// of input are status 2, failures of the system status 1, a stop 128 + the signal.
[[noreturn]] void Explain(const RunFailed& failure, const std::string& word, const std::string& left = {}) {
    switch (failure.Kind()) {
        case FailureKind::kNotRegular:
            Refuse(
                Printf(_("%s: %s, only regular files are read"), word.c_str(), ReasonWords(failure).c_str()));
        case FailureKind::kBadName:
        case FailureKind::kSameFile:
        case FailureKind::kBusy:
        case FailureKind::kKeyLength:
            Refuse(Said(word, ReasonWords(failure)));
        case FailureKind::kEmptyKey:
            Refuse(ReasonWords(failure));
        case FailureKind::kStopped:
            ThrowStopped(left.empty() ? _("nothing was changed") : left);
        case FailureKind::kMarker:
        case FailureKind::kEndedEarly:
        case FailureKind::kSystem:
            break;
    }
    if (left.empty()) Fail(Said(word, ReasonWords(failure)));
    // TRANSLATORS: a file or a step, what went wrong with it, then what the command's files hold now.
    Fail(Printf(_("%s: %s; %s"), word.c_str(), ReasonWords(failure).c_str(), left.c_str()));
}

// Names are the bytes given (main takes path texts as file names): only a name no file can have is
// refused.
std::string FileName(const std::string& word) {
    const auto name = FileNameFromUtf8(word);
    if (!name) Explain(RunFailed(FailureKind::kBadName, "unconvertible name"), word);
    return *name;
}

[[noreturn]] void RefusePasswordRecord(const std::string& word) {
    Refuse(
        Printf(_("%s: this is the password file %s; no run writes it, or no password would open the program"),
               word.c_str(), PasswordRecord().c_str()));
}

// The core refuses the password record as a destination as it refuses one file under two names; the
// user is told which it was. `words`: what to say of the two names.
[[noreturn]] void RefuseSameFile(const std::string& destination_word, const std::string& words) {
    const auto name = FileNameFromUtf8(destination_word);
    if (name && IsPasswordRecord(*name)) RefusePasswordRecord(destination_word);
    Refuse(words);
}

// A key that reached standard error only: the work is done, but the command has failed its user.
void RequireGiven(bool given, const std::string& done) {
    if (!given) Fail(Printf(_("%s, but the key went to standard error only"), done.c_str()));
}

// A run from `source` into `destination` must not empty its own source, under whatever two names.
RunNames NamesOrRefuse(const std::string& source, const std::string& destination) {
    const auto names = NamesForRun(source, destination);
    if (!names) RefuseSameFile(destination, SameFileWords(source, destination));
    FileName(source);
    FileName(destination);
    return *names;
}

// encrypt and decrypt take "-" for standard input as the source and standard output as the result. The
// core compares those with the other end by their open files, not by name.
RunNames PassNames(const std::string& source_word, const std::string& destination_word) {
    const bool from_input = source_word == "-";
    const bool to_output = destination_word == "-";
    if (!from_input && !to_output) return NamesOrRefuse(source_word, destination_word);
    RunNames names;
    if (!from_input) names.source = FileName(source_word);
    if (!to_output) names.destination = FileName(destination_word);
    return names;
}

// A byte of a key that is not "0" or "1", in words that show what it is even when it does not print.
std::string ByteWords(unsigned char byte) {
    if (byte == ' ') return _("a blank");
    if (byte == '\t') return _("a tab");
    if (byte == '\n') return _("a line end");
    if (byte == '\r') return _("a carriage return");
    if (byte > ' ' && byte < 0x7f) return Printf(_("the character \"%c\""), byte);
    return Printf(_("the byte 0x%02X"), byte);
}

// The key of decrypt and unpack: only a key a run can have drawn. The screens take a key byte for byte,
// as typed; a key that reaches the command line went through an editor, a clipboard or a script first,
// and a blank, a line end, a byte-order mark or a lone character there never came from a run: decrypting
// with it would give wrong bytes without a word of warning.
std::string TypedKey(const Arguments& arguments) {
    const std::string word = arguments.key                ? "--key"
                             : *arguments.key_file == "-" ? _("the key from standard input")
                                                          : *arguments.key_file;
    const auto longest = static_cast<std::size_t>(kLongestKey);
    const std::string key = arguments.key ? *arguments.key : ReadKeyFile(*arguments.key_file, longest);
    if (key.size() > longest)
        Refuse(Printf(_("%s: the key is longer than %zu characters, and no key is longer"), word.c_str(),
                      longest));
    if (key.starts_with("\xEF\xBB\xBF"))
        Refuse(Printf(
            _("%s: the key begins with a UTF-8 byte-order mark (BOM) that an editor added; save the key "
              "without it"),
            word.c_str()));
    if (const std::size_t wrong = key.find_first_not_of("01"); wrong != std::string::npos)
        Refuse(Printf(_("%s: the key has %s at place %zu, and a key is made of \"0\" and \"1\" only"),
                      word.c_str(), ByteWords(static_cast<unsigned char>(key[wrong])).c_str(), wrong + 1));
    if (key.empty()) Refuse(Printf(_("%s: the key is empty"), word.c_str()));
    if (key.size() < 2)
        Refuse(Printf(_("%s: the key has one character, and keys have two at least"), word.c_str()));
    return key;
}

void PrintOut(const std::string& text) {
    if (StandardOutputClosed()) Fail(_("standard output is closed"));
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        Fail(Said(_("standard output"), g_strerror(errno)));
}

// A destination that standard output or error goes to would take the key line or a message among the
// result's bytes, and a success would be reported over a broken result.
void RefuseStandardStream(const std::string& word) {
    const auto name = FileNameFromUtf8(word);
    if (!name) return;  // refused as a name by the run's own checks
    if (const auto stream = StandardStreamWritingTo(*name))
        Refuse(Printf(_("%s: %s goes to this file, and the program's output would mix with the result"),
                      word.c_str(), stream->c_str()));
}

// encrypt and decrypt: one pass of the cipher from a file into a new one, or from standard input and to
// standard output where "-" names them.
void FilePass(const Arguments& arguments, Progress& progress, bool encrypt) {
    const std::string& source_word = arguments.operands[0];
    const std::string& destination_word = arguments.operands[1];
    const bool from_input = source_word == "-";
    const bool to_output = destination_word == "-";
    const std::string source_shown = from_input ? _("standard input") : source_word;
    const std::string destination_shown = to_output ? _("standard output") : destination_word;
    const std::string length_text = arguments.key_length.value_or(kDefaultKeyLength);
    if (to_output && encrypt && !arguments.key_out)
        Refuse(_("the result goes to standard output, where the key has no room: give --key-out FILE"));
    if (from_input && arguments.key_file == "-")
        Refuse(_(
            "standard input cannot give both the key and the source: give the key with --key or in a file"));
    // The /dev/null put in their place would pass for an empty source, or swallow the result.
    if (from_input && StandardInputClosed()) Fail(_("standard input is closed"));
    if (to_output && StandardOutputClosed()) Fail(_("standard output is closed"));
    RunNames names = PassNames(source_word, destination_word);
    FileRun run = encrypt ? FileRun::Encrypting(std::move(names), length_text)
                          : FileRun::Decrypting(std::move(names), TypedKey(arguments));
    run.UseStandardStreams(from_input, to_output);
    if (!to_output) RefuseStandardStream(destination_word);
    KeyOutput key_output(encrypt ? arguments.key_out : std::nullopt);
    key_output.Prepare();
    if (!to_output && key_output.IsKeyFile(FileName(destination_word)))
        Refuse(SameFileWords(destination_word, *arguments.key_out));
    try {
        run.Open();
    } catch (const RunFailed& e) {
        if (e.Kind() == FailureKind::kKeyLength)
            Refuse(Printf(_("key length \"%s\" will not do: it takes a number from 2 to %d"),
                          length_text.c_str(), static_cast<int>(kLongestKey)));
        if (e.Kind() == FailureKind::kSameFile) {
            if (!to_output) RefuseSameFile(destination_word, SameFileWords(source_shown, destination_word));
            Refuse(SameFileWords(source_shown, destination_shown));
        }
        if (!run.SourceOpened()) Explain(e, source_shown);
        if (e.Kind() == FailureKind::kSystem) Fail(CannotCreate(destination_shown, e));
        Explain(e, destination_shown);
    }
    const std::string what = Printf(encrypt ? _("encrypting %s into %s") : _("decrypting %s into %s"),
                                    source_shown.c_str(), destination_shown.c_str());
    try {
        progress.Expect(run.Size());
        // The key is given only for a result that is on the disk.
        run.Pass(progress);
        run.Close();
    } catch (const RunFailed& e) {
        Explain(e, what, Printf(_("%s holds the start of the result"), destination_shown.c_str()));
    }
    progress.Erase();
    if (encrypt)
        RequireGiven(key_output.Give(run.Key()), Printf(_("%s is written"), destination_shown.c_str()));
}

// The status and message of whatever ended `what`: the command's own outcome, or a failure no step
// expected (memory, a thread the system would not start) in words that name it, followed by what the
// files hold then (`left`, when there is something to say).
std::pair<int, std::string> Ending(const std::exception_ptr& ended, const std::string& what,
                                   const std::string& left) {
    std::string reason;
    try {
        std::rethrow_exception(ended);
    } catch (const CommandError& e) {
        return {e.Status(), e.what()};
    } catch (const RunFailed& e) {
        reason = ReasonWords(e);
    } catch (const std::bad_alloc&) {
        reason = _("out of memory");
    } catch (const std::system_error& e) {
        const bool errno_value =
            e.code().category() == std::generic_category() || e.code().category() == std::system_category();
        reason = errno_value ? g_strerror(e.code().value()) : e.what();
    } catch (const std::exception& e) {
        reason = Printf(_("internal error: %s"), e.what());
    }
    if (left.empty()) return {kRunFailed, Said(what, reason)};
    return {kRunFailed, Printf(_("%s: %s; %s"), what.c_str(), reason.c_str(), left.c_str())};
}

// What a failed pack leaves: its archive with the members written before, whole.
std::string WholeMembers(const std::string& archive_word, std::size_t members) {
    return Printf(ngettext("archive %s keeps its first %zu file whole",
                           "archive %s keeps its first %zu files whole", members),
                  archive_word.c_str(), members);
}

std::string MemberInto(const std::string& word, const std::string& archive_word) {
    return Printf(_("file %s into archive %s"), word.c_str(), archive_word.c_str());
}

void Pack(const Arguments& arguments, Progress& progress) {
    const std::string& archive_word = arguments.operands[0];
    const std::vector<std::string> words(arguments.operands.begin() + 1, arguments.operands.end());
    std::vector<RunNames> names;
    for (const std::string& word : words) names.push_back(NamesOrRefuse(word, archive_word));
    // Every source is looked at before the archive is created: one that cannot be read leaves no archive
    // behind, and the progress knows the whole.
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        try {
            total += RegularSourceSize(*names[i].source);
        } catch (const RunFailed& e) {
            Explain(e, words[i]);
        }
    }
    progress.Expect(total);
    RefuseStandardStream(archive_word);
    KeyOutput key_output(arguments.key_out);
    key_output.Prepare();
    if (key_output.IsKeyFile(FileName(archive_word))) Refuse(SameFileWords(archive_word, *arguments.key_out));

    const std::string length_text = arguments.key_length.value_or(kDefaultKeyLength);
    const std::int32_t asked_length = KeyLengthFromText(length_text);
    ArchiveWriter writer(asked_length);
    // The screen brings the length into range without a word; here the user hears of it.
    if (writer.KeyLength() != asked_length)
        Notice(Printf(_("key length \"%s\" brought to %d: an archive's key has %d to %d characters"),
                      length_text.c_str(), static_cast<int>(writer.KeyLength()),
                      static_cast<int>(kShortestArchiveKey), static_cast<int>(kLongestArchiveKey)));
    std::uint64_t done = 0;
    std::size_t current = 0;
    try {
        for (std::size_t i = 0; i < words.size(); ++i) {
            current = i;
            const std::string left = WholeMembers(archive_word, writer.MemberCount());
            const std::string what = MemberInto(words[i], archive_word);
            // An empty file has no chunk before which a stop is seen.
            if (i > 0 && progress.StopRequested()) ThrowStopped(left);
            std::optional<ArchiveWriter::Member> member;
            try {
                member.emplace(i == 0 ? writer.First(names[i]) : writer.Next(words[i]));
            } catch (const RunFailed& e) {
                // A name that reaches the archive only now that it exists: it would be read while written.
                if (e.Kind() == FailureKind::kSameFile)
                    RefuseSameFile(archive_word, Printf(_("%s: this is the archive %s itself"),
                                                        words[i].c_str(), archive_word.c_str()));
                if (i == 0 && writer.FirstSourceOpened()) {
                    if (e.Kind() == FailureKind::kSystem) Fail(CannotCreate(archive_word, e));
                    Explain(e, archive_word);
                }
                Explain(e, words[i], i == 0 ? "" : left);
            }
            try {
                progress.Expect(total, done);
                writer.Added(*member, member->Write(progress));
                done += member->Size();
            } catch (const RunFailed& e) {
                Explain(e, what, left);
            }
        }
        try {
            writer.Finish();
        } catch (const RunFailed& e) {
            Explain(e, Printf(_("archive %s"), archive_word.c_str()), _("its files are written"));
        }
    } catch (...) {
        // Whatever ended a member (a refusal, a failed write, a stop, memory or a thread the system would
        // not give), the members written before it stay whole and readable: their key is what the user
        // needs now. It is given before anything else is done, which could fail in turn.
        const bool whole = writer.Abandon();
        bool given = false;
        if (whole) {
            progress.Erase();
            given = key_output.Give(writer.Key());
        }
        auto [status, message] = Ending(std::current_exception(), MemberInto(words[current], archive_word),
                                        whole ? WholeMembers(archive_word, writer.MemberCount()) : "");
        if (whole)
            message = Printf(given ? _("%s; their key is given") : _("%s; their key is on standard error"),
                             message.c_str());
        throw CommandError(status, message);
    }
    progress.Erase();
    RequireGiven(key_output.Give(writer.Key()), Printf(_("archive %s is written"), archive_word.c_str()));
}

[[noreturn]] void NoArchive(const std::string& word) {
    Fail(Printf(_("%s: no archive found: the file holds no end marker"), word.c_str()));
}

std::string Extracted(std::size_t extracted) {
    return Printf(ngettext("%zu file extracted", "%zu files extracted", extracted), extracted);
}

// A stop while the archive was read, and what its outputs hold then.
std::string Reading(const std::string& word, const std::string& left) {
    return Printf(_("reading archive %s; %s"), word.c_str(), left.c_str());
}

// Whether the archive holds a member after those extracted; a failure to find out leaves the `extracted`
// first members written.
bool MoreMembers(ArchiveExtraction& extraction, const std::string& word, std::size_t extracted,
                 Progress& progress) {
    try {
        return extraction.MoreMembers(progress);
    } catch (const RunFailed& e) {
        const std::string left = extracted == 0 ? _("nothing was written") : Extracted(extracted);
        if (e.Kind() == FailureKind::kStopped) ThrowStopped(Reading(word, left));
        Explain(e, word, left);
    }
}

// unpack --into FOLDER: each member into a new file of its own, FOLDER/1, FOLDER/2 ..., never over a file
// that is there. The names are made exclusively and then handed to the extraction, which opens them as
// they are; their folder is flushed once, when the members are written or the command ends early.
class IntoFolder {
public:
    explicit IntoFolder(std::string folder) : folder_(std::move(folder)) {}

    // Makes the folder when it is missing.
    void Prepare() {
        try {
            MakeMissingFolder(folder_);
        } catch (const RunFailed& e) {
            if (e.ErrorNumber() == ENOTDIR)
                Refuse(Printf(_("%s: not a folder, and --into names a folder for the archive's files"),
                              folder_.c_str()));
            Fail(Printf(_("%s: cannot make the folder: %s"), folder_.c_str(), ReasonWords(e).c_str()));
        }
    }

    std::string NameOf(std::size_t member) const {
        return folder_ + (folder_.ends_with('/') ? "" : "/") + std::to_string(member);
    }

    // Creates the new, empty file of `member`; `extracted` members are written before it.
    std::string Create(std::size_t member, std::size_t extracted) {
        const std::string name = NameOf(member);
        try {
            CreateNewFile(name);
        } catch (const RunFailed& e) {
            if (e.ErrorNumber() == EEXIST && extracted == 0)
                Refuse(
                    Printf(_("%s: the file is there already, and --into writes the archive's files into new "
                             "ones only; nothing was written"),
                           name.c_str()));
            if (e.ErrorNumber() == EEXIST)
                Refuse(Printf(
                    ngettext("%s: the file is there already, and --into writes the archive's files into "
                             "new ones only; %zu file extracted, it stays in %s",
                             "%s: the file is there already, and --into writes the archive's files into "
                             "new ones only; %zu files extracted, they stay in %s",
                             extracted),
                    name.c_str(), extracted, folder_.c_str()));
            if (extracted == 0)
                Fail(Printf(_("%s: cannot create: %s; nothing was written"), name.c_str(),
                            ReasonWords(e).c_str()));
            Fail(Printf(ngettext("%s: cannot create: %s; %zu file extracted, it stays in %s",
                                 "%s: cannot create: %s; %zu files extracted, they stay in %s", extracted),
                        name.c_str(), ReasonWords(e).c_str(), extracted, folder_.c_str()));
        }
        made_ = true;
        return name;
    }

    // A file made for a member that the extraction then refused holds nothing: it goes.
    void Remove(std::size_t member) const { ::unlink(NameOf(member).c_str()); }

    // The new names survive a power cut once their folder is flushed.
    void Flush() const {
        if (!made_) return;
        try {
            SyncFolderOf(NameOf(1));
        } catch (const RunFailed& e) {
            Fail(Printf(_("%s: %s; the archive's files in it may not survive a power cut"), folder_.c_str(),
                        ReasonWords(e).c_str()));
        }
    }

private:
    std::string folder_;
    bool made_ = false;
};

void Unpack(const Arguments& arguments, Progress& progress) {
    const std::string& archive_word = arguments.operands[0];
    const std::vector<std::string> words(arguments.operands.begin() + 1, arguments.operands.end());
    std::optional<IntoFolder> into;
    if (arguments.into) into.emplace(*arguments.into);
    const std::string key = TypedKey(arguments);
    FileName(archive_word);
    if (const auto problem = ArchiveExtraction::CheckOutputs(archive_word, words)) {
        const std::string& word = words[problem->output];
        if (problem->kind == FailureKind::kBadName) FileName(word);
        if (!problem->earlier) RefuseSameFile(word, SameFileWords(archive_word, word));
        Refuse(Printf(_("%s, and every file of the archive needs its own"),
                      SameFileWords(words[*problem->earlier], word).c_str()));
    }
    for (const std::string& word : words) RefuseStandardStream(word);

    // No scan first: the members are found on a thread of their own while the ones before are written.
    ArchiveExtraction extraction(archive_word);
    try {
        extraction.Open();
    } catch (const RunFailed& e) {
        Explain(e, archive_word);
    }
    const std::uint64_t total = extraction.ArchiveSize();
    bool more = MoreMembers(extraction, archive_word, 0, progress);
    if (!more) NoArchive(archive_word);
    if (into) into->Prepare();

    std::uint64_t done = 0;
    std::size_t extracted = 0;
    try {
        for (; (into || extracted < words.size()) && more;
             more = MoreMembers(extraction, archive_word, extracted, progress)) {
            const std::size_t member = extracted + 1;
            const auto member_into = [&](const std::string& output) {
                return Printf(_("file %zu of archive %s into %s"), member, archive_word.c_str(),
                              output.c_str());
            };
            if (progress.StopRequested())
                ThrowStopped(Printf(_("%s; not begun"),
                                    member_into(into ? into->NameOf(member) : words[extracted]).c_str()));
            const std::string word = into ? into->Create(member, extracted) : words[extracted];
            const std::string what = member_into(word);
            std::optional<ArchiveExtraction::Member> output;
            try {
                output.emplace(extraction.Output(word, key));
            } catch (const RunFailed& e) {
                if (into) into->Remove(member);
                // A member written over an earlier one of this pass would lose it.
                if (e.Kind() == FailureKind::kSameFile)
                    RefuseSameFile(word,
                                   Printf(_("%s: a file of the archive is written into this file already"),
                                          word.c_str()));
                if (e.Kind() == FailureKind::kSystem) Fail(CannotCreate(word, e));
                Explain(e, word);
            }
            try {
                progress.Expect(total, done);
                output->Extract(progress);
                extraction.Extracted(*output);
            } catch (const RunFailed& e) {
                extraction.Abandon();
                Explain(e, what, Printf(_("%s holds the start of the file"), word.c_str()));
            }
            done += *output->Size() + kEndMarker.size();
            ++extracted;
        }
    } catch (...) {
        // The members written whole stay, under names that must survive as they do.
        if (into) {
            try {
                into->Flush();
            } catch (...) {
            }
        }
        throw;
    }
    if (into) into->Flush();
    if (more) {
        // Fewer names than members: the rest are counted, not written.
        std::uint64_t count = 0;
        try {
            count = extraction.CountAll(progress);
        } catch (const RunFailed& e) {
            if (e.Kind() == FailureKind::kStopped) ThrowStopped(Reading(archive_word, Extracted(extracted)));
            Explain(e, archive_word, Extracted(extracted));
        }
        progress.Erase();
        Notice(Printf(_("%zu of %llu files extracted; %llu left in the archive"), extracted,
                      static_cast<unsigned long long>(count),
                      static_cast<unsigned long long>(count - extracted)));
        return;
    }
    progress.Erase();
    if (words.size() > extracted) {
        std::string unused;
        for (std::size_t i = extracted; i < words.size(); ++i) unused += " " + words[i];
        Fail(Printf(ngettext("archive %s holds only %zu file; names not used:%s",
                             "archive %s holds only %zu files; names not used:%s", extracted),
                    archive_word.c_str(), extracted, unused.c_str()));
    }
}

// The table of the members and their sizes, held up to kListBatch and printed as the scan goes past it.
void List(const Arguments& arguments, Progress& progress) {
    const std::string& word = arguments.operands[0];
    FileName(word);
    ArchiveExtraction extraction(word);
    std::string rows;
    std::uint64_t member = 0;
    std::uint64_t previous_end = 0;
    bool printed = false;
    const auto print_rows = [&] {
        progress.Erase();
        PrintOut(rows);
        rows.clear();
        printed = true;
    };
    // Two numbers of at most twenty digits, a tab and a line end.
    char row[48];
    const auto add_row = [&](std::uint64_t end) {
        char* at = std::to_chars(row, row + sizeof row, ++member).ptr;
        *at++ = '\t';
        at = std::to_chars(at, row + sizeof row, MemberLength(previous_end, end)).ptr;
        *at++ = '\n';
        rows.append(row, at);
        previous_end = end;
        if (rows.size() >= kListBatch) print_rows();
    };
    try {
        ArchiveExtraction::Scan scan = extraction.StartScan();
        progress.Expect(scan.Size());
        scan.Run(progress, [&](std::span<const std::uint64_t> ends) {
            for (const std::uint64_t end : ends) add_row(end);
        });
    } catch (const RunFailed& e) {
        // A table already on its way out gets the rows found before the failure; a short one none.
        if (printed) print_rows();
        if (e.Kind() == FailureKind::kStopped) ThrowStopped(Reading(word, _("nothing was written")));
        Explain(e, word);
    }
    if (member == 0) NoArchive(word);
    print_rows();
}

}  // namespace

void RefuseSharedInput(const Arguments& arguments) {
    const auto& password = arguments.password_file;
    const auto& key = arguments.key_file;
    if (!password || !key || *password == "-" || *key == "-") return;
    const auto password_file = IdentityOf(*password);
    if (password_file && password_file == IdentityOf(*key))
        Refuse(
            Printf(_("--password-file %s and --key-file %s: one and the same file, and the key, read whole, "
                     "would take the password line with it"),
                   password->c_str(), key->c_str()));
}

void RunCommand(const Arguments& arguments, Progress& progress) {
    const std::string& command = arguments.command;
    if (command == "encrypt" || command == "decrypt") FilePass(arguments, progress, command == "encrypt");
    if (command == "pack") Pack(arguments, progress);
    if (command == "unpack") Unpack(arguments, progress);
    if (command == "list") List(arguments, progress);
}

}  // namespace tarvelin::cli
