// The screen kit's endings never swallow a failure silently: what a handler catches is logged at debug
// level before its word is shown, and a fault of the program itself (a control its layout lacks) still
// shows the word and brings Back, but then reaches the error report, so no test can mistake it for an
// ordinary "Прервано".

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/files/unit7.h"
#include "screens/kit/run_screen.h"
#include "support/file_fixture.h"
#include "support/screen_test_support.h"

namespace tarvelin::testing {
namespace {

// Collects the program's debug messages while alive; nothing reaches the terminal meanwhile.
class DebugLog {
public:
    DebugLog() { handler_ = g_log_set_handler("Tarvelin", G_LOG_LEVEL_DEBUG, &DebugLog::Collect, &lines_); }
    ~DebugLog() { g_log_remove_handler("Tarvelin", handler_); }
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

    bool Holds(const std::string& a, const std::string& b) const {
        for (const auto& line : lines_)
            if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
        return false;
    }
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    static void Collect(const gchar*, GLogLevelFlags, const gchar* message, gpointer lines) {
        static_cast<std::vector<std::string>*>(lines)->push_back(message);
    }
    guint handler_ = 0;
    std::vector<std::string> lines_;
};

// A working screen whose run reaches for a control its layout does not have.
class FaultyScreen : public RunScreen {
public:
    static constexpr const char* kForm = "TFormFaulty";

    FaultyScreen(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder)
        : RunScreen(object, builder) {
        OnClick("Button3", &FaultyScreen::Button3Click);
    }

private:
    void Button3Click() {
        HideControls({"Button2"});
        try {
            Child<Gtk::Entry>("Edit99")->set_text("");
        } catch (...) {
            EndRunFailed(__func__, "Прервано", nullptr);
        }
    }
};

constexpr const char* kFaultyLayout = R"(<interface>
  <object class="GtkWindow" id="TFormFaulty">
    <child>
      <object class="GtkFixed" id="Area">
        <child><object class="GtkLabel" id="Label2"/></child>
        <child><object class="GtkLabel" id="Label3"/></child>
        <child><object class="GtkEntry" id="Edit1"/></child>
        <child><object class="GtkEntry" id="Edit6"/></child>
        <child><object class="GtkButton" id="Button1"/></child>
        <child><object class="GtkButton" id="Button2"/></child>
        <child><object class="GtkButton" id="Button3"/></child>
      </object>
    </child>
  </object>
</interface>)";

class Endings : public ScreenTest<TForm7> {};

TEST_F(Endings, AFailedRunIsLoggedWithItsScreenHandlerAndReasonBeforeItsWord) {
    screen = FreshScreen<TForm7>();
    Unlock();
    DebugLog log;
    Type("Edit2", Path("missing").string());
    Type("Edit4", Path("out").string());
    Click("Button3");
    EXPECT_EQ(Status(), "Прервано");
    EXPECT_TRUE(log.Holds("TForm7::Button3Click", "No such file or directory"))
        << (log.Lines().empty() ? "nothing logged" : log.Lines().front());
    EXPECT_TRUE(TakeReportedErrors().empty());
}

TEST_F(Endings, AGateThatCannotReadThePasswordFileIsLogged) {
    screen = FreshScreen<TForm7>();
    std::filesystem::remove(Path("md5"));
    std::filesystem::create_directory(Path("md5"));
    DebugLog log;
    UnlockWith(TARVELIN_DEFAULT_PASSWORD);
    EXPECT_EQ(Field("Edit1").get_text(), "ошибка");
    EXPECT_TRUE(log.Holds("TForm7::Button1Click", "Is a directory"))
        << (log.Lines().empty() ? "nothing logged" : log.Lines().front());
}

TEST(EndingsOfAFaultyProgram, AMissingControlShowsTheWordAndBackAndThenReachesTheErrorReport) {
    auto builder = Gtk::Builder::create_from_string(kFaultyLayout);
    FaultyScreen* raw = nullptr;
    builder->get_widget_derived(FaultyScreen::kForm, raw);
    ASSERT_NE(raw, nullptr);
    std::unique_ptr<FaultyScreen> faulty(raw);
    faulty->set_name(FaultyScreen::kForm);
    faulty->Child<Gtk::Button>("Button3")->clicked();
    PumpEvents();
    EXPECT_EQ(faulty->Child<Gtk::Entry>("Edit6")->get_text(), "Прервано");
    EXPECT_TRUE(faulty->Child<Gtk::Button>("Button2")->get_visible());
    const auto reports = TakeReportedErrors();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("Edit99"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("TFormFaulty"), std::string::npos) << reports[0];
}

}  // namespace
}  // namespace tarvelin::testing
