#include "core/operations/archive_extraction.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>

#include "core/cipher/bit_key.h"
#include "core/operations/file_run.h"

namespace tarvelin {
namespace {

// Finding where members end is not a pass of its own: it asks the control only whether to go on.
BeforeChunk StopOnlyOf(RunControl& control) {
    return BeforeChunk([&control](std::uint64_t) { return !control.StopRequested(); },
                       [&control] { return control.StopRequested(); });
}

}  // namespace

ArchiveExtraction::ArchiveExtraction(std::string archive_text) : archive_text_(std::move(archive_text)) {}

std::uint64_t ArchiveExtraction::Scan::Run(RunControl& control) const {
    return ScanArchive(archive_.Get(), StepOf(control));
}

std::uint64_t ArchiveExtraction::Scan::Run(RunControl& control, const EndsFound& found) const {
    return ScanArchive(archive_.Get(), StepOf(control), found);
}

ArchiveExtraction::Scan ArchiveExtraction::StartScan() const {
    return Concerning({FileRole::kArchive, archive_text_},
                      [&] { return Scan(OpenSource(FileNameOrRefused(archive_text_))); });
}

void ArchiveExtraction::Opened(FileDescriptor archive, bool find_ahead) {
    finder_.reset();
    reader_.reset();
    archive_ = std::move(archive);
    finder_ = std::make_unique<EndFinder>(archive_.Get(), find_ahead);
    next_ = 1;
    previous_end_ = 0;
    written_.clear();
}

void ArchiveExtraction::Scanned(Scan& scan, std::uint64_t member_count) {
    Opened(std::move(scan.archive_), false);
    count_ = member_count;
}

void ArchiveExtraction::Open() {
    Opened(Concerning({FileRole::kArchive, archive_text_},
                      [&] { return OpenSource(FileNameOrRefused(archive_text_)); }),
           true);
    count_.reset();
}

std::uint64_t ArchiveExtraction::ArchiveSize() const {
    return FileSize(reader_ ? reader_->Descriptor() : archive_.Get());
}

bool ArchiveExtraction::MoreMembers(RunControl& control) {
    if (count_) return next_ <= *count_;
    if (!finder_) return false;
    return finder_->Next(StopOnlyOf(control)).has_value();
}

std::uint64_t ArchiveExtraction::CountAll(RunControl& control) {
    std::uint64_t count = next_ - 1;
    if (!finder_) return count;
    while (finder_->Next(StopOnlyOf(control))) count += finder_->TakeFound();
    // The ends are taken: no further member can be extracted.
    Abandon();
    return count;
}

std::optional<FailureKind> ArchiveExtraction::RefusalOf(std::string_view output_text) const {
    if (const auto refusal = RunRefusal(archive_text_, output_text)) return refusal;
    const auto name = FileNameFromUtf8(output_text);
    if (!name) return std::nullopt;
    const auto existing = IdentityOf(*name);
    if (existing && written_.contains({existing->device, existing->inode}))
        return FailureKind::kWrittenAlready;
    return std::nullopt;
}

bool ArchiveExtraction::Refuses(std::string_view output_text) const {
    return RefusalOf(output_text).has_value();
}

ArchiveExtraction::Member::Member(FileDescriptor output, std::string name, bool created,
                                  const std::string& key, std::size_t number, std::uint64_t start,
                                  EndFinder& finder, ArchiveReader& reader)
    : output_(std::move(output)),
      name_(std::move(name)),
      created_(created),
      mask_(key),
      number_(number),
      start_(start),
      finder_(&finder),
      reader_(&reader) {}

ArchiveExtraction::Member ArchiveExtraction::Output(std::string_view output_text, std::string key) {
    if (Done()) throw std::logic_error("every member of the archive is extracted");
    if (!finder_) throw std::logic_error("the archive was abandoned or not opened");
    return Concerning({FileRole::kMemberOutput, std::string(output_text)},
                      [&] { return NewOutput(output_text, key); }, {FileRole::kArchive, archive_text_});
}

ArchiveExtraction::Member ArchiveExtraction::NewOutput(std::string_view output_text, const std::string& key) {
    const std::string output_name = FileNameOrRefused(output_text);
    // A member without bytes needs no key. Its marker ends within five bytes of the one before (it
    // cannot end sooner than four), so a look at those few bytes tells.
    if (!finder_->Next([](std::uint64_t) { return true; }, previous_end_ + kEndMarker.size())) {
        RequireUsableKey(key);
    }
    if (const auto refusal = RefusalOf(output_text))
        throw RunFailed(*refusal, "the output is the archive, the password record or already written");
    // The open archive is protected whatever the names said.
    // Opened, not yet emptied: the extraction empties it right before its first write.
    bool created = false;
    FileDescriptor output =
        OpenDestination(output_name, reader_ ? reader_->Descriptor() : archive_.Get(), &created);
    if (!reader_) {
        // The members are read from the start of the file that was opened.
        if (::lseek(archive_.Get(), 0, SEEK_SET) != 0) ThrowSystemError(errno);
        reader_.emplace(std::move(archive_));
    }
    Member member(std::move(output), output_name, created, key, next_, previous_end_, *finder_, *reader_);
    // Known already when the finding thread, or the look for an empty member, got there.
    if (const auto end = finder_->Found()) {
        member.end_ = *end;
        member.length_ = MemberLength(previous_end_, *end);
    }
    return member;
}

void ArchiveExtraction::Member::Measure(RunControl& control) {
    if (length_) return;
    if (const auto end = finder_->Next(StopOnlyOf(control))) {
        end_ = *end;
        length_ = MemberLength(start_, end_);
        return;
    }
    // The archive was cut short since its scan: what is left of the member is extracted, and then the
    // run fails as for any archive that ends early.
    cut_short_ = true;
    const std::uint64_t size = FileSize(reader_->Descriptor());
    length_ = size > start_ ? size - start_ : 0;
}

void ArchiveExtraction::Member::Extract(RunControl& control) {
    Measure(control);
    const DestinationSteps steps{
        .fd = output_.Get(), .empty_first = true, .created = created_ ? &name_ : nullptr};
    WriteDestination(steps, [&](const std::function<void()>& empty) {
        reader_->ExtractMember(cut_short_ ? std::numeric_limits<std::uint64_t>::max() : *length_, steps.fd,
                               mask_, StepOf(control), empty);
    });
}

void ArchiveExtraction::Extracted(Member& member) {
    if (!member.length_) throw std::logic_error("a member recorded before it was extracted");
    const FileIdentity written = IdentityOf(member.output_.Get());
    member.output_.Close();
    written_.insert({written.device, written.inode});
    finder_->Take();
    previous_end_ = member.end_;
    ++next_;
    if (Done()) Abandon();
}

void ArchiveExtraction::Abandon() {
    // The finder reads the archive's descriptor: it goes first.
    finder_.reset();
    if (reader_) reader_->Close();
    reader_.reset();
    archive_.CloseAfterReading();
}

void ArchiveExtraction::CheckOutputs(std::string_view archive_text,
                                     const std::vector<std::string>& output_texts) {
    std::map<std::string_view, std::size_t> texts;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> files;
    for (std::size_t i = 0; i < output_texts.size(); ++i) {
        const std::string& text = output_texts[i];
        const RunNames names =
            NamesForRunOrRefused(archive_text, text, FileRole::kArchive, FileRole::kMemberOutput);
        // A member written over an earlier one of this pass would lose it.
        const auto over_earlier = [&](std::size_t earlier) {
            RunFailed failure(FailureKind::kSameFile, "two outputs are one file");
            failure.Concerns({FileRole::kMemberOutput, text},
                             {FileRole::kMemberOutput, output_texts[earlier]});
            throw failure;
        };
        if (const auto [at, fresh] = texts.emplace(text, i); !fresh) over_earlier(at->second);
        if (const auto identity = IdentityOf(*names.destination)) {
            const auto [at, fresh] = files.emplace(std::pair{identity->device, identity->inode}, i);
            if (!fresh) over_earlier(at->second);
        }
    }
}

}  // namespace tarvelin
