#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "cli/command_steps.h"
#include "cli/commands.h"
#include "cli/key_output.h"
#include "cli/outcome.h"
#include "cli/signals.h"
#include "cli/translation.h"
#include "core/cipher/key_length.h"
#include "core/io/file_access.h"
#include "core/io/run_failed.h"
#include "core/operations/archive_writer.h"

namespace tarvelin::cli {
namespace {

// What a failed pack leaves: its archive with the members written before, whole.
std::string WholeMembers(const std::string& archive_word, std::size_t members) {
    return Printf(ngettext("archive %s keeps its first %zu file whole",
                           "archive %s keeps its first %zu files whole", members),
                  archive_word.c_str(), members);
}

std::string MemberInto(const std::string& word, const std::string& archive_word) {
    return Printf(_("file %s into archive %s"), word.c_str(), archive_word.c_str());
}

}  // namespace

// pack ARCHIVE FILE...: the files one after the other into a new archive under one drawn key, which is
// given for the members written whole whatever ends the work.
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
    key_output.RefuseAsDestination(*names.front().destination, archive_word);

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
                // Among the refusals: a name that reaches the archive only now that it exists, which
                // would be read while written.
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

}  // namespace tarvelin::cli
