// The change-password screen (old password first, then a new record that opens with the new one, file
// errors reaching the error report with the screen left on its step) and the about screen's lines.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/password/password_record.h"
#include "screens/files/unit7.h"
#include "screens/files/unit8.h"
#include "screens/menu/unit2.h"
#include "screens/password/unit9.h"
#include "support/file_fixture.h"
#include "support/screen_test_support.h"

namespace tarvelin::testing {
namespace {

using Names = std::vector<std::string>;

// Each test starts from a fresh TForm9 in a fresh folder.
class ChangePassword : public ScreenFolder {
protected:
    void SetUp() override {
        ScreenFolder::SetUp();
        screen = FreshScreen<TForm9>();
    }
    // Events are pumped after the click, so the step change is in place before the test looks.
    void TypeAndPress(const std::string& text, const char* button) {
        screen->Child<Gtk::Entry>("Edit1")->set_text(text);
        screen->Child<Gtk::Button>(button)->clicked();
        PumpEvents();
    }
    // A gate counts as open when its Button1 is hidden after the press.
    bool Opens(Screen& gated, const std::string& password) {
        gated.Child<Gtk::Entry>("Edit1")->set_text(password);
        gated.Child<Gtk::Button>("Button1")->clicked();
        return !gated.Child<Gtk::Widget>("Button1")->get_visible();
    }

    const Names kOldStep = Sorted({"Label2", "Edit1", "Button1", "Button2"});
    const Names kNewStep = Sorted({"Label3", "Edit1", "Button3", "Button2"});
    const Names kDone = Sorted({"Label4", "Button2"});
    std::unique_ptr<TForm9> screen;
};

TEST_F(ChangePassword, WrongOldPasswordChangesNothingTheRightOneLeadsToTheNewRecord) {
    const std::string before = ReadFile(Path("md5"));
    EXPECT_EQ(VisibleControls(*screen), kOldStep);
    // A wrong old password keeps the step and the typed text, and leaves the record untouched.
    TypeAndPress("wrong", "Button1");
    EXPECT_EQ(VisibleControls(*screen), kOldStep);
    EXPECT_EQ(screen->Child<Gtk::Entry>("Edit1")->get_text(), "wrong");
    EXPECT_TRUE(SameBytes(ReadFile(Path("md5")), before));

    // The right old password moves to the new step with the field cleared and focused.
    TypeAndPress(TARVELIN_DEFAULT_PASSWORD, "Button1");
    EXPECT_EQ(VisibleControls(*screen), kNewStep);
    EXPECT_EQ(screen->Child<Gtk::Entry>("Edit1")->get_text(), "");
    EXPECT_EQ(screen->get_focus(), screen->Child<Gtk::Widget>("Edit1"));

    // An empty new password is accepted.
    TypeAndPress("", "Button3");
    EXPECT_EQ(VisibleControls(*screen), kDone);
    const std::string record = ReadFile(Path("md5"));
    // The record is 35 bytes: DigestText of the new password in the first 32, then three lowercase
    // letters.
    ASSERT_EQ(record.size(), 35u);
    EXPECT_EQ(record.substr(0, 32), DigestText(""));
    for (char letter : record.substr(32)) EXPECT_TRUE(letter >= 'a' && letter <= 'z') << record;
    // Only "md5" remains, so the change leaves no other file in the folder.
    EXPECT_EQ(Listing(folder_), (Names{"md5"}));

    // The empty password now opens every gate; the old one none.
    auto encrypt = FreshScreen<TForm7>();
    auto decrypt = FreshScreen<TForm8>();
    EXPECT_FALSE(Opens(*encrypt, TARVELIN_DEFAULT_PASSWORD));
    EXPECT_TRUE(Opens(*encrypt, ""));
    EXPECT_TRUE(Opens(*decrypt, ""));

    // Back and again: the done state stays until a restart.
    screen->Child<Gtk::Button>("Button2")->clicked();
    screen->show();
    EXPECT_EQ(VisibleControls(*screen), kDone);
}

TEST_F(ChangePassword, FileErrorsReachTheErrorReportAndTheStepStays) {
    // A missing record gives exactly one report naming md5, and the old-password step stays.
    std::filesystem::remove(Path("md5"));
    TypeAndPress(TARVELIN_DEFAULT_PASSWORD, "Button1");
    auto errors = TakeReportedErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("md5"), std::string::npos) << errors[0];
    EXPECT_EQ(VisibleControls(*screen), kOldStep);

    WritePasswordFile(TARVELIN_DEFAULT_PASSWORD);
    const std::string before = ReadFile(Path("md5"));
    TypeAndPress(TARVELIN_DEFAULT_PASSWORD, "Button1");
    ASSERT_EQ(VisibleControls(*screen), kNewStep);
    // A read-only folder makes writing the new record fail.
    chmod(folder_.c_str(), 0555);
    {
        WithoutFileCapabilities as_a_user;
        TypeAndPress("new", "Button3");
    }
    // Write access is restored before the assertions, so an early ASSERT return cannot leave the
    // folder read-only.
    chmod(folder_.c_str(), 0755);
    errors = TakeReportedErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("md5"), std::string::npos) << errors[0];
    EXPECT_EQ(VisibleControls(*screen), kNewStep);
    // The failed write leaves the old record and no extra file.
    EXPECT_TRUE(SameBytes(ReadFile(Path("md5")), before));
    EXPECT_EQ(Listing(folder_), (Names{"md5"}));
}

// Another change came first (another window of the program): this one must not replace the record the
// other wrote, or only one of the two new passwords would work without either user knowing.
TEST_F(ChangePassword, AChangeMadeMeanwhileElsewhereIsNotOverwritten) {
    TypeAndPress(TARVELIN_DEFAULT_PASSWORD, "Button1");
    ASSERT_EQ(VisibleControls(*screen), kNewStep);
    // The record is replaced between the two steps, as another window would do.
    WritePasswordFile("elsewhere");
    const std::string before = ReadFile(Path("md5"));
    TypeAndPress("mine", "Button3");
    const auto errors = TakeReportedErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("уже изменён"), std::string::npos) << errors[0];
    EXPECT_EQ(VisibleControls(*screen), kNewStep);
    // One report says the record was already changed, the step stays, and the other record keeps
    // its bytes.
    EXPECT_TRUE(SameBytes(ReadFile(Path("md5")), before));
}

// Seven lines, the fifth with a trailing blank and the seventh empty, in a single-selection list.
TEST(About, ShowsTheSevenLinesAndKeepsSelectionAndScrollBetweenVisits) {
    TForm2& about = App().Get<TForm2>();
    auto* view = about.Child<Gtk::TreeView>("ListBox1View");
    auto model = view->get_model();
    std::vector<Glib::ustring> lines;
    for (const auto& row : model->children()) {
        Glib::ustring text;
        row.get_value(0, text);
        lines.push_back(text);
    }
    const std::vector<Glib::ustring> expected = {
        "Tarvelin 2.2",
        "Изменения:",
        "+Значительно улучшен алгоритм шифрования",
        "+Добавлена кнопка остановки действия программы",
        "+Добавлена кнопка перезапуска программы ",
        "Обратная связь и инструкция на сайте " TARVELIN_WEBSITE_HOST_FOR_TESTS,
        ""};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(view->get_selection()->get_mode(), Gtk::SELECTION_SINGLE);

    auto* scroller = about.Child<Gtk::ScrolledWindow>("ListBox1");
    // Queued before the menu's Button3 opens the about screen. It selects row 3, scrolls 60 pixels
    // sideways, checks the sizes and leaves by Button1.
    WhenIdle([&] {
        view->get_selection()->select(Gtk::TreePath("3"));
        scroller->get_hadjustment()->set_value(60);
        // Lines are 21 pixels high and scroll sideways over 375 pixels.
        Gdk::Rectangle cell;
        view->get_background_area(Gtk::TreePath("0"), *view->get_column(0), cell);
        EXPECT_EQ(cell.get_height(), 21);
        EXPECT_EQ(view->get_column(0)->get_width(), 375);
        about.Child<Gtk::Button>("Button1")->clicked();
    });
    App().Get<TForm1>().Child<Gtk::Button>("Button3")->clicked();
    // On the second visit, row 3 must still be selected and the scroll still at 60.
    WhenIdle([&] {
        EXPECT_TRUE(view->get_selection()->is_selected(Gtk::TreePath("3")));
        EXPECT_EQ(scroller->get_hadjustment()->get_value(), 60);
        about.Child<Gtk::Button>("Button1")->clicked();
    });
    App().Get<TForm1>().Child<Gtk::Button>("Button3")->clicked();
    // After the second visit the menu is visible again.
    EXPECT_TRUE(App().Get<TForm1>().get_visible());
}

}  // namespace
}  // namespace tarvelin::testing
