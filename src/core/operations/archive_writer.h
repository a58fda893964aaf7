#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/cipher/bit_key.h"
#include "core/io/byte_file.h"
#include "core/io/file_access.h"
#include "core/operations/run_control.h"

namespace tarvelin {

// Several files encrypted one after the other into one archive under one key. Used in this order:
//
//   ArchiveWriter writer(key_length);               // the key is drawn; nothing touched yet
//   ArchiveWriter::Member first = writer.First(names);   // the first source opened, the archive created
//   writer.Added(first.Write(control));             // Write on any thread, Added on the owner's
//   ArchiveWriter::Member next = writer.Next(name); // each later member
//   writer.Added(next.Write(control));
//   writer.Finish();                                // the archive closed; its key is the user's
//
// When a member fails, Abandon() closes the archive and says whether it holds whole members, whose key the
// user then needs: a failed later member leaves every member before it whole and readable.
class ArchiveWriter {
public:
    // Draws the key of `asked` characters brought into the archive's range (KeyLength() tells which).
    explicit ArchiveWriter(std::int32_t asked_key_length);

    const std::string& Key() const { return key_; }
    std::int32_t KeyLength() const { return static_cast<std::int32_t>(key_.size()); }

    // One member on its way into the archive: its source open, the archive at its end.
    class Member {
    public:
        // The source's size, for progress.
        std::uint64_t Size() const { return FileSize(source_.Get()); }
        // Appends the member and its end marker, and flushes the archive; returns the archive's new size.
        // Changes nothing of the writer, so it may run on a worker thread. A member whose bytes would
        // form an end marker (kMarker) is cut back off the archive; other failures leave part of it
        // behind its last whole member, without a marker, which a reader ignores. A source that turns out
        // to be the archive once both are open is refused before a byte is written (kArchiveItself,
        // naming the source, and the archive as the other file).
        std::uint64_t Write(RunControl& control) const;

    private:
        friend class ArchiveWriter;
        Member(FileDescriptor source, std::string source_text, const ArchiveWriter& writer);
        FileDescriptor source_;
        std::string source_text_;
        const ArchiveWriter* writer_;
    };

    // The first member: refuses a name that cannot be converted (kBadName), opens the source, then opens
    // or creates the archive (never the open source: kSameFile; nor the password record: kPasswordRecord;
    // not while another run writes it: kBusy); an existing file is emptied by the first member's Write,
    // right before its first byte. `names` come from NamesForRun, which has already refused the two as one
    // file; the archive is its destination, and a failure names the file it concerns (kSource,
    // kDestination).
    Member First(const RunNames& names);

    // A later member: refuses a name that cannot be converted (kBadName) and the archive itself under
    // any name (kArchiveItself: it would be read while it is written, without end), then opens the
    // source. A failure names the source (kSource), and the archive as the other file.
    Member Next(std::string_view source_text);

    // Whether `source_text` names the archive being written: a later member that must not be added.
    bool IsTheArchive(std::string_view source_text) const;

    // Records a member written whole: `archive_size` is what its Write returned. Closes its source.
    void Added(Member& member, std::uint64_t archive_size);

    // Whether the archive holds at least one whole member.
    bool HoldsWholeMembers() const { return members_ > 0; }
    std::size_t MemberCount() const { return members_; }

    // Closes the archive after its last member (a failed close is a failure: kSystem).
    void Finish();

    // Closes the archive after a failed member and tells whether its key is still wanted: a failed close
    // changes nothing (the members were flushed whole before); returns HoldsWholeMembers().
    bool Abandon();

private:
    std::string key_;
    BitKeyMask mask_;
    FileDescriptor archive_;
    std::string archive_name_;
    bool archive_created_ = false;
    std::uint64_t archive_size_ = 0;
    std::size_t members_ = 0;
};

}  // namespace tarvelin
