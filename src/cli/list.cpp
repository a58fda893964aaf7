#include <charconv>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "cli/command_steps.h"
#include "cli/commands.h"
#include "cli/signals.h"
#include "cli/translation.h"
#include "core/archive/archive_format.h"
#include "core/io/run_failed.h"
#include "core/operations/archive_extraction.h"

namespace tarvelin::cli {
namespace {

// Bytes of the archive table held before they are printed: a table of up to some 300,000 rows comes out
// whole after the scan, or not at all when the scan fails; a longer one, which only an archive of markers
// by the million makes, is printed as it is found, in the memory of this much.
constexpr std::size_t kListBatch = 4 << 20;

}  // namespace

// The table of the members and their sizes, held up to kListBatch and printed as the scan goes past it.
void List(const Arguments& arguments, Progress& progress) {
    const std::string& word = arguments.operands[0];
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

}  // namespace tarvelin::cli
