#include "core/operations/archive_extraction.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <stdexcept>
#include <utility>

#include "core/cipher/bit_key.h"
#include "core/operations/file_run.h"

namespace tarvelin {

ArchiveExtraction::ArchiveExtraction(std::string archive_text) : archive_text_(std::move(archive_text)) {}

EndTable ArchiveExtraction::Scan::Run(RunControl& control) const {
    return ScanArchive(archive_.Get(), StepOf(control));
}

ArchiveExtraction::Scan ArchiveExtraction::StartScan() const {
    return Scan(OpenSource(FileNameOrRefused(archive_text_)));
}

void ArchiveExtraction::Scanned(Scan& scan, EndTable ends) {
    reader_.reset();
    archive_ = std::move(scan.archive_);
    ends_ = std::move(ends);
    next_ = 1;
    written_.clear();
}

bool ArchiveExtraction::Refuses(std::string_view output_text) const {
    const auto names = NamesForRun(archive_text_, output_text);
    if (!names) return true;
    if (!names->destination) return false;
    const auto existing = IdentityOf(*names->destination);
    return existing && std::find(written_.begin(), written_.end(), *existing) != written_.end();
}

ArchiveExtraction::Member::Member(FileDescriptor output, std::string name, bool created,
                                  const std::string& key, std::size_t number, std::uint64_t length, bool last,
                                  ArchiveReader& reader)
    : output_(std::move(output)),
      name_(std::move(name)),
      created_(created),
      mask_(key),
      number_(number),
      length_(length),
      last_(last),
      reader_(&reader) {}

ArchiveExtraction::Member ArchiveExtraction::Output(std::string_view output_text, std::string key) {
    if (Done()) throw std::logic_error("every member of the archive is extracted");
    const std::string output_name = FileNameOrRefused(output_text);
    const std::uint64_t length = tarvelin::MemberLength(ends_, next_);
    if (length > 0) RequireUsableKey(key);
    if (Refuses(output_text))
        throw RunFailed(FailureKind::kSameFile, "the output is the archive or already written");
    if (!reader_ && !archive_.IsOpen()) throw std::logic_error("the archive was abandoned or not scanned");
    // The open archive is protected whatever the names said.
    // Opened, not yet emptied: the extraction empties it right before its first write.
    bool created = false;
    FileDescriptor output =
        OpenDestination(output_name, reader_ ? reader_->Descriptor() : archive_.Get(), &created);
    if (!reader_) {
        // The members are read from the start of the file the scan read.
        if (::lseek(archive_.Get(), 0, SEEK_SET) != 0) ThrowSystemError(errno);
        reader_.emplace(std::move(archive_));
    }
    return Member(std::move(output), output_name, created, key, next_, length, next_ >= MemberCount(),
                  *reader_);
}

void ArchiveExtraction::Member::Extract(RunControl& control) const {
    const int output = output_.Get();
    reader_->ExtractMember(length_, last_, output, mask_, StepOf(control),
                           [output] { EmptyDestination(output); });
    SyncToStorage(output);
    // A new name is on the disk only once its folder is.
    if (created_) SyncFolderOf(name_);
}

void ArchiveExtraction::Extracted(Member& member) {
    written_.push_back(IdentityOf(member.output_.Get()));
    member.output_.Close();
    ++next_;
    if (member.last_) {
        reader_->Close();
        reader_.reset();
    }
}

void ArchiveExtraction::Abandon() { reader_.reset(); }

std::optional<ArchiveExtraction::OutputProblem> ArchiveExtraction::CheckOutputs(
    std::string_view archive_text, const std::vector<std::string>& output_texts) {
    std::map<std::string_view, std::size_t> texts;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> files;
    for (std::size_t i = 0; i < output_texts.size(); ++i) {
        const std::string& text = output_texts[i];
        const auto names = NamesForRun(archive_text, text);
        if (!names) return OutputProblem{i, FailureKind::kSameFile, std::nullopt};
        if (!names->destination) return OutputProblem{i, FailureKind::kBadName, std::nullopt};
        // A member written over an earlier one of this pass would lose it.
        if (const auto [at, fresh] = texts.emplace(text, i); !fresh)
            return OutputProblem{i, FailureKind::kSameFile, at->second};
        if (const auto identity = IdentityOf(*names->destination)) {
            const auto [at, fresh] = files.emplace(std::pair{identity->device, identity->inode}, i);
            if (!fresh) return OutputProblem{i, FailureKind::kSameFile, at->second};
        }
    }
    return std::nullopt;
}

}  // namespace tarvelin
