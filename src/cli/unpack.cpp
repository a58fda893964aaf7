#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_steps.h"
#include "cli/commands.h"
#include "cli/outcome.h"
#include "cli/signals.h"
#include "cli/translation.h"
#include "core/archive/archive_format.h"
#include "core/io/file_access.h"
#include "core/io/run_failed.h"
#include "core/operations/archive_extraction.h"

namespace tarvelin::cli {
namespace {

std::string Extracted(std::size_t extracted) {
    return Printf(ngettext("%zu file extracted", "%zu files extracted", extracted), extracted);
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
    void Prepare() const {
        Explaining([&] { Concerning(Folder(), [&] { MakeMissingFolder(folder_); }); });
    }

    std::string NameOf(std::size_t member) const {
        return folder_ + (folder_.ends_with('/') ? "" : "/") + std::to_string(member);
    }

    // Creates the new, empty file of `member`; `extracted` members are written before it.
    std::string Create(std::size_t member, std::size_t extracted) {
        const std::string name = NameOf(member);
        try {
            Concerning({FileRole::kNewOutput, name}, [&] { CreateNewFile(name); });
        } catch (const RunFailed& e) {
            Explain(e, {},
                    extracted == 0 ? _("nothing was written")
                                   : Printf(ngettext("%zu file extracted, it stays in %s",
                                                     "%zu files extracted, they stay in %s", extracted),
                                            extracted, folder_.c_str()));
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
            Concerning(Folder(), [&] { SyncFolderOf(NameOf(1)); });
        } catch (const RunFailed& e) {
            Explain(e, {}, _("the archive's files in it may not survive a power cut"));
        }
    }

private:
    FileConcerned Folder() const { return {FileRole::kFolder, folder_}; }

    std::string folder_;
    bool made_ = false;
};

}  // namespace

// unpack ARCHIVE FILE... or unpack ARCHIVE --into FOLDER: the members in order, each into a file of its
// own, found while the ones before are written.
void Unpack(const Arguments& arguments, Progress& progress) {
    const std::string& archive_word = arguments.operands[0];
    const std::vector<std::string> words(arguments.operands.begin() + 1, arguments.operands.end());
    std::optional<IntoFolder> into;
    if (arguments.into) into.emplace(*arguments.into);
    const std::string key = TypedKey(arguments);
    try {
        ArchiveExtraction::CheckOutputs(archive_word, words);
    } catch (const RunFailed& e) {
        Explain(e);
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
                // Among the refusals: a member written over an earlier one of this pass would lose it.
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

}  // namespace tarvelin::cli
