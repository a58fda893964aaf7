#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/archive/archive_format.h"
#include "core/operations/archive_extraction.h"
#include "screens/kit/run_screen.h"

namespace tarvelin {

// Splits an archive back into its members, one per press of Continue, under the names the user gives.
class TForm11 : public RunScreen {
public:
    static constexpr const char* kForm = "TForm11";
    static constexpr const char* kUnit = "unit11";

    TForm11(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

private:
    void Button1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void Button3Click();
    void Button4Click();
    void BitBtn5Click();
    void Button2Click();

    // The archive path as typed when Decrypt was pressed.
    Glib::ustring PATHTO;
    // How many end markers the scan found. Where each one ends is found again, member by member, as the
    // members are extracted: nothing the screen keeps grows with the archive.
    std::uint64_t A = 0;
    // The number of the member the next Continue extracts, from 1.
    std::size_t DELTA = 1;
    // The next Continue opens the archive afresh.
    bool LYN = true;
    // The archive being split: its members' count, the outputs this pass wrote, and the archive itself,
    // open and read in sequence from the first Continue to the last member.
    std::optional<ArchiveExtraction> extraction_;
};

}  // namespace tarvelin
