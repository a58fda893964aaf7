#include "cli/command_steps.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <system_error>

#include "cli/outcome.h"
#include "cli/progress.h"
#include "cli/signals.h"
#include "cli/standard_streams.h"
#include "cli/text_input.h"
#include "cli/translation.h"
#include "core/cipher/key_drawing.h"

namespace tarvelin::cli {
namespace {

// The file a failure concerns, as the command line names it: the name given, or the standard stream read
// or written in its place (a source, a key or a password read from standard input, a result written to
// standard output).
std::string FileWords(const FileConcerned& file) {
    if (!file.text.empty()) return file.text;
    const bool read = file.role == FileRole::kSource || file.role == FileRole::kKeyFile ||
                      file.role == FileRole::kPasswordInput;
    return read ? _("standard input") : _("standard output");
}

// Whether a failure of the system on `role` is one to create the file.
bool Created(FileRole role) {
    return role == FileRole::kDestination || role == FileRole::kMemberOutput || role == FileRole::kKeyOut ||
           role == FileRole::kNewOutput;
}

[[noreturn]] void RefusePasswordRecord(const std::string& word) {
    Refuse(
        Printf(_("%s: this is the password file %s; no run writes it, or no password would open the program"),
               word.c_str(), PasswordRecord().c_str()));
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

}  // namespace

void Refuse(const std::string& message) { throw CommandError(kRefused, message); }
void Fail(const std::string& message) { throw CommandError(kRunFailed, message); }

std::string SameFileWords(const std::string& first, const std::string& second) {
    return Printf(_("%s and %s: one and the same file"), first.c_str(), second.c_str());
}

std::string Said(const std::string& word, const std::string& reason) {
    // TRANSLATORS: a file, or a step of a command, then what went wrong with it.
    return Printf(_("%s: %s"), word.c_str(), reason.c_str());
}

std::string CannotCreate(const std::string& name, const RunFailed& failure) {
    return Printf(_("%s: cannot create: %s"), name.c_str(), ReasonWords(failure).c_str());
}

void Explain(const RunFailed& failure, const std::string& step, const std::string& left) {
    const FileConcerned& file = failure.File();
    const std::string word = file.role == FileRole::kNone ? step : FileWords(file);
    const FileConcerned& other = failure.Other();
    // The password record, or its folder: its reading fails in the command line's words; its rewrite, which
    // leaves the old password in force (`left`), in the core's own, naming the file or folder that failed.
    if (const FileConcerned& record = file.role == FileRole::kRecord ? file : other;
        record.role == FileRole::kRecord) {
        if (left.empty())
            Fail(Printf(_("password file %s: %s"), record.text.c_str(), ReasonWords(failure).c_str()));
        Fail(Printf(_("password file %s: %s; %s"), record.text.c_str(), failure.what(), left.c_str()));
    }
    switch (failure.Kind()) {
        case FailureKind::kNotRegular:
            Refuse(
                Printf(_("%s: %s, only regular files are read"), word.c_str(), ReasonWords(failure).c_str()));
        case FailureKind::kSameFile:
            if (other.role == FileRole::kPasswordInput)
                Refuse(Printf(_("--password-file %s and --key-file %s: one and the same file, and the key, "
                                "read whole, would take the password line with it"),
                              FileWords(other).c_str(), word.c_str()));
            if (other.role == FileRole::kMemberOutput)
                Refuse(Printf(_("%s, and every file of the archive needs its own"),
                              SameFileWords(FileWords(other), word).c_str()));
            if (other.role != FileRole::kNone) Refuse(SameFileWords(FileWords(other), word));
            Refuse(Said(word, ReasonWords(failure)));
        case FailureKind::kPasswordRecord:
            RefusePasswordRecord(word);
        case FailureKind::kArchiveItself:
            Refuse(Printf(_("%s: this is the archive %s itself"), word.c_str(), FileWords(other).c_str()));
        case FailureKind::kWrittenAlready:
            Refuse(Printf(_("%s: a file of the archive is written into this file already"), word.c_str()));
        case FailureKind::kBadName:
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
            // The folder of --into is made when it is missing; its files are made new, never over a file.
            if (file.role == FileRole::kFolder && left.empty()) {
                if (failure.ErrorNumber() == ENOTDIR)
                    Refuse(Printf(_("%s: not a folder, and --into names a folder for the archive's files"),
                                  word.c_str()));
                Fail(Printf(_("%s: cannot make the folder: %s"), word.c_str(), ReasonWords(failure).c_str()));
            }
            if (file.role == FileRole::kNewOutput) {
                if (failure.ErrorNumber() == EEXIST)
                    Refuse(
                        Printf(_("%s: the file is there already, and --into writes the archive's files into "
                                 "new ones only; %s"),
                               word.c_str(), left.c_str()));
                Fail(Printf(_("%s: cannot create: %s; %s"), word.c_str(), ReasonWords(failure).c_str(),
                            left.c_str()));
            }
            if (left.empty() && Created(file.role)) Fail(CannotCreate(word, failure));
            break;
    }
    if (left.empty()) Fail(Said(word, ReasonWords(failure)));
    // TRANSLATORS: a file or a step, what went wrong with it, then what the command's files hold now.
    Fail(Printf(_("%s: %s; %s"), word.c_str(), ReasonWords(failure).c_str(), left.c_str()));
}

void RequireGiven(bool given, const std::string& done) {
    if (!given) Fail(Printf(_("%s, but the key went to standard error only"), done.c_str()));
}

RunNames NamesOrRefuse(const std::string& source, const std::string& destination) {
    try {
        return NamesForRunOrRefused(source, destination);
    } catch (const RunFailed& e) {
        Explain(e);
    }
}

// The screens take a key byte for byte, as typed; a key that reaches the command line went through an
// editor, a clipboard or a script first, and a blank, a line end, a byte-order mark or a lone character
// there never came from a run: decrypting with it would give wrong bytes without a word of warning.
std::string TypedKey(const Arguments& arguments) {
    const std::string word = arguments.key                ? "--key"
                             : *arguments.key_file == "-" ? _("the key from standard input")
                                                          : *arguments.key_file;
    const auto longest = static_cast<std::size_t>(kLongestKey);
    const std::string key = arguments.key
                                ? *arguments.key
                                : Explaining([&] { return ReadKeyFile(*arguments.key_file, longest); });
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

void RefuseStandardStream(const std::string& word) {
    const auto name = FileNameFromUtf8(word);
    if (!name) return;  // refused as a name by the run's own checks
    if (const auto stream = StandardStreamWritingTo(*name))
        Refuse(Printf(_("%s: %s goes to this file, and the program's output would mix with the result"),
                      word.c_str(), stream->c_str()));
}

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

void NoArchive(const std::string& word) {
    Fail(Printf(_("%s: no archive found: the file holds no end marker"), word.c_str()));
}

std::string Reading(const std::string& word, const std::string& left) {
    return Printf(_("reading archive %s; %s"), word.c_str(), left.c_str());
}

}  // namespace tarvelin::cli
