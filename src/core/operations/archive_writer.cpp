#include "core/operations/archive_writer.h"

#include <utility>

#include "core/archive/archive_format.h"
#include "core/cipher/key_drawing.h"
#include "core/cipher/key_length.h"
#include "core/io/run_failed.h"

namespace tarvelin {

ArchiveWriter::ArchiveWriter(std::int32_t asked_key_length)
    : key_(DrawRunKey(ArchiveKeyLength(asked_key_length))), mask_(key_) {}

ArchiveWriter::Member::Member(FileDescriptor source, std::string source_text, const ArchiveWriter& writer)
    : source_(std::move(source)), source_text_(std::move(source_text)), writer_(&writer) {}

std::uint64_t ArchiveWriter::Member::Write(RunControl& control) const {
    // The first member is the archive's first write: it empties an existing file of the archive's name,
    // and flushes the folder of a new one.
    const bool first = writer_->members_ == 0;
    const DestinationSteps steps{
        .fd = writer_->archive_.Get(),
        .empty_first = first,
        .created = first && writer_->archive_created_ ? &writer_->archive_name_ : nullptr};
    try {
        return WriteDestination(steps, [&](const std::function<void()>& empty) {
            return AppendMember(source_.Get(), steps.fd, writer_->archive_size_, writer_->mask_,
                                StepOf(control), empty);
        });
    } catch (RunFailed& failure) {
        // The one failure of a member's pass that is of its file rather than of the pass as a whole.
        if (failure.Kind() == FailureKind::kArchiveItself)
            failure.Concerns({FileRole::kSource, source_text_},
                             {FileRole::kDestination, writer_->archive_name_});
        throw;
    }
}

ArchiveWriter::Member ArchiveWriter::First(const RunNames& names) {
    names.RequireConverted();
    const FileConcerned source_file{FileRole::kSource, *names.source};
    FileDescriptor source = Concerning(source_file, [&] { return OpenSource(*names.source); });
    // Created only once the source is open, so a source that cannot be read leaves an existing file of
    // the archive's name as it was.
    archive_ = Concerning(
        {FileRole::kDestination, *names.destination},
        [&] { return OpenDestination(*names.destination, source.Get(), &archive_created_); }, source_file);
    archive_name_ = *names.destination;
    archive_size_ = 0;
    members_ = 0;
    return Member(std::move(source), *names.source, *this);
}

bool ArchiveWriter::IsTheArchive(std::string_view source_text) const {
    const auto name = FileNameFromUtf8(source_text);
    return name && archive_.IsOpen() && SameFile(archive_.Get(), *name);
}

ArchiveWriter::Member ArchiveWriter::Next(std::string_view source_text) {
    return Concerning({FileRole::kSource, std::string(source_text)},
                      [&] {
                          const std::string name = FileNameOrRefused(source_text);
                          if (IsTheArchive(source_text))
                              throw RunFailed(FailureKind::kArchiveItself,
                                              "the file to add is the archive itself");
                          // AppendMember checks the open files again: a name the system failed to look up
                          // above.
                          return Member(OpenSource(name), std::string(source_text), *this);
                      },
                      {FileRole::kDestination, archive_name_});
}

void ArchiveWriter::Added(Member& member, std::uint64_t archive_size) {
    archive_size_ = archive_size;
    ++members_;
    member.source_.CloseAfterReading();
}

void ArchiveWriter::Finish() { archive_.Close(); }

bool ArchiveWriter::Abandon() {
    try {
        archive_.Close();
    } catch (const RunFailed&) {
        // Every whole member was flushed before; the key is what the user needs now.
    }
    return HoldsWholeMembers();
}

}  // namespace tarvelin
