#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/archive/archive_format.h"
#include "core/cipher/bit_key.h"
#include "core/io/byte_file.h"
#include "core/io/file_access.h"
#include "core/io/run_failed.h"
#include "core/operations/run_control.h"

namespace tarvelin {

// An archive split back into its members, one at a time, under names given as it goes. Used in this
// order:
//
//   ArchiveExtraction extraction(archive_text);
//   ArchiveExtraction::Scan scan = extraction.StartScan();   // the archive opened
//   extraction.Scanned(scan, scan.Run(control));             // Run on any thread, Scanned on the owner's
//   while (!extraction.Done()) {
//       ArchiveExtraction::Member member = extraction.Output(name, key);  // the output created
//       member.Extract(control);                             // on any thread
//       extraction.Extracted(member);                        // the output closed; after the last, the
//   }                                                        // archive
//
// or, where no count is wanted before the first member (the command line), Open() in place of the scan
// and MoreMembers(control) in place of Done(): the members are then found while the earlier ones are
// extracted.
//
// The archive is opened once, and its members are read from that same open file, from its start, in
// sequence: a file put in its place by name afterwards is never read. It stays open to the last member.
// Where each member ends is found as the members are extracted, each by one look at the bytes before it,
// so nothing the extraction holds grows with the number of members or markers, and the thousandth member
// costs what the first does.
class ArchiveExtraction {
public:
    // `archive_text`: the archive's name as typed.
    explicit ArchiveExtraction(std::string archive_text);

    const std::string& ArchiveText() const { return archive_text_; }

    // The archive open for its scan.
    class Scan {
    public:
        std::uint64_t Size() const { return FileSize(archive_.Get()); }
        // Reads the whole archive and returns how many end markers it holds: its members. Changes nothing
        // of the extraction, so it may run on a worker thread.
        std::uint64_t Run(RunControl& control) const;
        // Run, handing `found` the end of every marker as they are found (ScanArchive).
        std::uint64_t Run(RunControl& control, const EndsFound& found) const;

    private:
        friend class ArchiveExtraction;
        explicit Scan(FileDescriptor archive) : archive_(std::move(archive)) {}
        FileDescriptor archive_;
    };

    // Opens the archive for its scan: kBadName, kNotRegular, kSystem, naming the archive (kArchive).
    Scan StartScan() const;
    // Takes the scan's count and its open archive, from which the members are read; the next member is the
    // first, and no output has been written in this pass.
    void Scanned(Scan& scan, std::uint64_t member_count);

    // Opens the archive without a scan: the members are found on a thread of the extraction's own, ahead
    // of the one being extracted. kBadName, kNotRegular, kSystem, naming the archive (kArchive).
    void Open();
    std::uint64_t ArchiveSize() const;

    // The members the scan found (after Open: those found so far).
    std::uint64_t MemberCount() const { return count_ ? *count_ : next_ - 1; }
    // The number of the member the next Output is for, from 1.
    std::size_t NextMember() const { return next_; }
    // After a scan: whether every member is extracted.
    bool Done() const { return count_ && next_ > *count_; }
    // Whether the archive holds a member after those extracted (after Open: waits until the finding thread
    // knows). Stops as `control` asks; read errors: RunFailed.
    bool MoreMembers(RunControl& control);
    // After Open: finds the members after the next one and returns how many the archive holds in all.
    std::uint64_t CountAll(RunControl& control);
    // Whether the archive's members are being read: from the first Output to the last member.
    bool ReadingMembers() const { return reader_.has_value(); }

    // Whether a member may not be written to `output_text`: it names the archive (which it would empty
    // while it is read) or a file this pass already wrote a member into (which would be lost).
    bool Refuses(std::string_view output_text) const;

    // One member on its way out of the archive: its output created, the archive at its start.
    class Member {
    public:
        std::size_t Number() const { return number_; }
        // Its bytes, once known: after MoreMembers, or after Measure.
        std::optional<std::uint64_t> Size() const { return length_; }
        // Finds where the member ends, reading the archive up to there if nobody has yet. May run on a
        // worker thread. When the archive was cut short since its scan and no longer holds the member's end,
        // its size is what is left, and Extract writes that and then fails (kEndedEarly).
        void Measure(RunControl& control);
        // Measures the member, then transforms it into its output and flushes it. May run on a worker
        // thread. A failure abandons the member: call Abandon.
        void Extract(RunControl& control);

    private:
        friend class ArchiveExtraction;
        Member(FileDescriptor output, std::string name, bool created, const std::string& key,
               std::size_t number, std::uint64_t start, EndFinder& finder, ArchiveReader& reader);
        FileDescriptor output_;
        std::string name_;
        bool created_;
        BitKeyMask mask_;
        std::size_t number_;
        // Where the member's bytes begin in the archive's scan: the end of the marker before it.
        std::uint64_t start_;
        std::uint64_t end_ = 0;
        std::optional<std::uint64_t> length_;
        // The archive holds the member's start but no longer its end: it is read to the archive's end.
        bool cut_short_ = false;
        EndFinder* finder_;
        ArchiveReader* reader_;
    };

    // The next member's output: refuses a name that cannot be converted (kBadName), an empty key for a
    // member with bytes (kEmptyKey) and an output the pass must not write (Refuses: the archive, kSameFile;
    // the password record, kPasswordRecord; an output written already, kWrittenAlready) before anything
    // is created; then opens or creates the output (never the open archive: kSameFile; not while another
    // run writes it: kBusy), which Extract empties right before its first write, and, for the first
    // member, goes back to the archive's start. A refused or failed output leaves the extraction at the
    // same member; the failure names the output (kMemberOutput), and the archive as the other file.
    Member Output(std::string_view output_text, std::string key);

    // Records a member written whole: closes its output (a failed close is a failure: call Abandon), and
    // after the last member the scan counted closes the archive.
    void Extracted(Member& member);

    // After a failed Extract the archive's reads are out of step with its members: it is closed, and no
    // further member can be extracted in this pass.
    void Abandon();

    // Checks outputs given all at once, before anything is written: none is the password record
    // (kPasswordRecord) or the archive (kSameFile, the archive as the other file), each converts
    // (kBadName), and no two are one file (kSameFile, the earlier output as the other file). The failure
    // names the first output refused (kMemberOutput).
    static void CheckOutputs(std::string_view archive_text, const std::vector<std::string>& output_texts);

private:
    void Opened(FileDescriptor archive, bool find_ahead);
    // Why a member may not be written to `output_text`, if it may not.
    std::optional<FailureKind> RefusalOf(std::string_view output_text) const;
    Member NewOutput(std::string_view output_text, const std::string& key);

    std::string archive_text_;
    // What the scan counted; nothing after Open.
    std::optional<std::uint64_t> count_;
    std::size_t next_ = 1;
    // The end of the last member extracted's marker: where the next member's bytes begin in the scan.
    std::uint64_t previous_end_ = 0;
    std::set<std::pair<std::uint64_t, std::uint64_t>> written_;
    // The archive as it was opened, until the first member is read from it.
    FileDescriptor archive_;
    std::optional<ArchiveReader> reader_;
    // Finds the members' ends in the open archive, by offsets of its own.
    std::unique_ptr<EndFinder> finder_;
};

}  // namespace tarvelin
