// The menu and what every screen shares: where the controls stand, their names for screen readers and
// test drivers, Back and the close box bringing the menu back, restart and exit (and the question before
// leaving an archive whose key was never shown), the error report, and a missing layout named at start-up.

#include <atk/atk.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "screens/archive/unit10.h"
#include "screens/menu/restart.h"
#include "support/file_fixture.h"
#include "support/screen_test_support.h"

namespace tarvelin::testing {
namespace {

// Finds a control of the shared menu window by its layout id, going through Child as the other
// screens do.
Gtk::Widget* MenuControl(const char* id) { return App().Get<TForm1>().Child<Gtk::Widget>(id); }

// Builds the delete event that a press on the title-bar close box produces and hands it straight
// to GTK's dispatcher, so the window's delete handlers run without a window manager.
void SendCloseBox(Gtk::Window& window) {
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    // gdk_event_free drops a reference to the event's window, so one is taken here; without it,
    // freeing the event would release a reference the window itself holds.
    event->any.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// Emits a left-button release at a point inside the picture's event box, which is what runs the
// picture's click handler; the menu argument lets a fixture click pictures on a menu of its own
// instead of the application's.
void ClickPicture(const char* id, TForm1& menu = App().Get<TForm1>()) {
    auto* picture = menu.Child<Gtk::EventBox>(id);
    GdkEventButton release{};
    release.type = GDK_BUTTON_RELEASE;
    release.button = 1;
    release.x = 5;
    release.y = 5;
    // Receives the handlers' return value; the tests do not look at it.
    gboolean handled = FALSE;
    g_signal_emit_by_name(picture->gobj(), "button-release-event", &release, &handled);
}

// Runs the main loop until something ends it or `seconds` pass; true when something else ended it.
bool MainLoopEndedWithin(int seconds) {
    // Only the timeout sets this, so after run() returns it tells whether the code under test
    // ended the loop or the guard did.
    bool timed_out = false;
    auto guard = Glib::signal_timeout().connect_seconds(
        [&] {
            timed_out = true;
            Gtk::Main::quit();
            // Returning false removes the timeout source after it has fired once.
            return false;
        },
        seconds);
    Gtk::Main::run();
    // A loop ended early leaves the guard armed; for example, a loop ended at 1 s under a 5 s
    // guard would otherwise quit some later run of the loop 4 s on.
    guard.disconnect();
    return !timed_out;
}

// The menu starts as the only visible window, unresizable at 300 by 400 and centred: on a 1920 by
// 1080 screen its corner is at (810, 340), give or take a pixel of rounding.
TEST(MainMenu, StartsCentredWithButton1FocusedAndOnlyTheMenuShown) {
    TForm1& menu = App().Get<TForm1>();
    EXPECT_EQ(menu.get_title(), "Tarvelin 2.2");
    EXPECT_TRUE(menu.get_visible());
    EXPECT_FALSE(menu.get_resizable());
    int width = 0, height = 0;
    menu.get_size(width, height);
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 400);
    int x = 0, y = 0;
    menu.get_position(x, y);
    EXPECT_NEAR(x, (menu.get_screen()->get_width() - 300) / 2, 1);
    EXPECT_NEAR(y, (menu.get_screen()->get_height() - 400) / 2, 1);
    ASSERT_NE(menu.get_focus(), nullptr);
    EXPECT_EQ(menu.get_focus()->get_name(), "Button1");
    for (Gtk::Window* other : std::initializer_list<Gtk::Window*>{
             &App().Get<TForm2>(), &App().Get<TForm3>(), &App().Get<TForm6>(), &App().Get<TForm7>(),
             &App().Get<TForm8>(), &App().Get<TForm9>(), &App().Get<TForm10>(), &App().Get<TForm11>(),
             &App().Get<TForm12>()})
        EXPECT_FALSE(other->get_visible()) << other->get_title();
}

// Each control's allocation must match its layout box exactly; Image1's box begins at negative
// offsets and is larger than the window, so the background reaches past the window's edges.
TEST(MainMenu, ControlsStandWhereTheLayoutPutsThem) {
    struct Row {
        const char* id;
        const char* caption;
        int left, top, width, height;
    };
    const Row rows[] = {
        {"Button1", "Зашифровать файл", 64, 110, 169, 34},
        {"Button2", "Расшифровать файл", 64, 152, 169, 32},
        {"Button6", "Зашифровать архив", 64, 192, 169, 32},
        {"Button7", "Расшифровать архив", 64, 232, 169, 32},
        {"Button5", "Изменить пароль", 64, 272, 169, 32},
        {"Button3", "О программе", 64, 312, 169, 28},
        {"Label1", "Перезапуск", 24, 359, 73, 15},
        {"Image2", nullptr, 104, 349, 34, 31},
        {"Image3", nullptr, 160, 349, 34, 32},
        {"Label2", "Выход", 208, 359, 39, 15},
        {"Image1", nullptr, -45, -8, 392, 418},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        Gtk::Widget* control = MenuControl(row.id);
        EXPECT_TRUE(IsShown(control));
        const Gtk::Allocation area = control->get_allocation();
        EXPECT_EQ(area.get_x(), row.left);
        EXPECT_EQ(area.get_y(), row.top);
        EXPECT_EQ(area.get_width(), row.width);
        EXPECT_EQ(area.get_height(), row.height);
        // Captions are compared only for buttons and labels, so the images' null captions are
        // never read.
        if (auto* button = dynamic_cast<Gtk::Button*>(control)) {
            EXPECT_EQ(button->get_label(), row.caption);
        }
        if (auto* label = dynamic_cast<Gtk::Label*>(control)) {
            EXPECT_EQ(label->get_text(), row.caption);
        }
    }
}

// Tab order follows the button names, not their places: Button3 (top 312) comes third, ahead of
// Button6 (192) and Button7 (232), which stand above it.
TEST(MainMenu, TabMovesThroughTheButtonsInTheirOwnOrder) {
    TForm1& menu = App().Get<TForm1>();
    PumpEvents();
    MenuControl("Button1")->grab_focus();
    std::vector<std::string> order{menu.get_focus()->get_name()};
    for (int i = 0; i < 5; ++i) {
        // Moves focus as a Tab key press would; five moves plus the starting control give six
        // names.
        gtk_widget_child_focus(GTK_WIDGET(menu.gobj()), GTK_DIR_TAB_FORWARD);
        order.push_back(menu.get_focus()->get_name());
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"Button1", "Button2", "Button3", "Button5", "Button6", "Button7"}));
    // Focus goes back to Button1, the state the start-up test expects whatever order the tests run
    // in.
    MenuControl("Button1")->grab_focus();
}

// Each screen's window name is its form name, and each listed control carries its layout id both
// as its widget name and as the accessible id of its accessibility object.
TEST(Screens, EveryWidgetCarriesItsControlNameAndAccessibleId) {
    struct Row {
        Gtk::Window* window;
        const char* form;
        std::vector<const char*> ids;
    };
    Application& app = App();
    const Row rows[] = {
        {&app.Get<TForm1>(), "TForm1", {"Image1", "Button1", "Button3", "Image2", "Image3", "Label2"}},
        {&app.Get<TForm2>(), "TForm2", {"Image1", "Label1", "Button1"}},
        {&app.Get<TForm7>(), "TForm7", {"Image1", "Label1", "Button2"}},
        {&app.Get<TForm8>(), "TForm8", {"Image1", "Label1", "Button2"}},
        {&app.Get<TForm9>(), "TForm9", {"Image1", "Label1", "Button2"}},
        {&app.Get<TForm10>(), "TForm10", {"Image1", "Label1", "Button2"}},
        {&app.Get<TForm11>(), "TForm11", {"Image1", "Label1", "Button2"}},
        {&app.Get<TForm12>(), "TForm12", {"Image1", "Label1", "Button2"}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.window->get_name(), row.form);
        // Only a Screen offers Child lookup, so a row whose window is not one stops the test.
        auto* screen = dynamic_cast<Screen*>(row.window);
        ASSERT_NE(screen, nullptr);
        for (const char* id : row.ids) {
            Gtk::Widget* widget = screen->Child<Gtk::Widget>(id);
            EXPECT_EQ(widget->get_name(), id) << row.form;
            const char* accessible_id =
                atk_object_get_accessible_id(gtk_widget_get_accessible(widget->gobj()));
            EXPECT_STREQ(accessible_id, id) << row.form;
        }
    }
}

// Every control in the Area container, Image1 excepted, must give screen readers a non-empty name;
// TForm12 is not in this list.
TEST(Screens, EveryControlHasANameForScreenReaders) {
    Application& app = App();
    for (Screen* screen : std::initializer_list<Screen*>{
             &app.Get<TForm1>(), &app.Get<TForm2>(), &app.Get<TForm7>(), &app.Get<TForm8>(),
             &app.Get<TForm9>(), &app.Get<TForm10>(), &app.Get<TForm11>()}) {
        for (Gtk::Widget* control : screen->Child<Gtk::Fixed>("Area")->get_children()) {
            if (control->get_name() == "Image1") continue;  // the background says nothing
            const char* name = atk_object_get_name(gtk_widget_get_accessible(control->gobj()));
            // A null name and an empty name both fail.
            EXPECT_TRUE(name && *name) << screen->get_name() << " " << control->get_name();
        }
    }
}

// Each screen's window title is its layout caption, compared exactly as written, and its heading
// is Label1; its background pixbuf is 388 by 410 and aligned top-left, so nothing of it is cut off
// at the left or top.
TEST(Screens, EachShowsItsCaptionTitleAndTheUncroppedBackground) {
    struct Row {
        Screen* screen;
        const char* caption;
        const char* title_id;
        const char* title;
    };
    Application& app = App();
    const Row rows[] = {
        {&app.Get<TForm2>(), "about", "Label1", "О программе"},
        {&app.Get<TForm7>(), "enrypt file", "Label1", "Зашифровать файл"},
        {&app.Get<TForm8>(), "decrypt file", "Label1", "Расшифровать файл"},
        {&app.Get<TForm9>(), "Change password", "Label1", "Изменить пароль"},
        {&app.Get<TForm10>(), "enrypt archive", "Label1", "Зашифровать архив"},
        {&app.Get<TForm11>(), "decrypt archive", "Label1", "Расшифровать архив"},
        {&app.Get<TForm12>(), "Form12", "Label1", "Зашифровать файл"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.screen->get_title(), row.caption);
        EXPECT_EQ(row.screen->Child<Gtk::Label>(row.title_id)->get_text(), row.title);
        auto* background = row.screen->Child<Gtk::Image>("Image1");
        ASSERT_TRUE(background->get_pixbuf()) << row.caption;
        EXPECT_EQ(background->get_pixbuf()->get_width(), 388);
        EXPECT_EQ(background->get_pixbuf()->get_height(), 410);
        // Starting at 1 means that a getter which left them unchanged would fail the test.
        float x = 1, y = 1;
        background->get_alignment(x, y);
        EXPECT_EQ(x, 0.0f);
        EXPECT_EQ(y, 0.0f);
    }
    // TForm3 and TForm6 are checked only for their captions.
    EXPECT_EQ(app.Get<TForm3>().get_title(), "Form3");
    EXPECT_EQ(app.Get<TForm6>().get_title(), "Form6");
}

// Every caption, title and prompt is drawn whole inside the box its layout gives it: a label in GTK 2
// clips what does not fit without a sign, so a font a pixel too wide loses the last column of a letter.
TEST(Screens, EveryCaptionFitsItsBoxWhole) {
    Application& app = App();
    Screen* screens[] = {&app.Get<TForm1>(), &app.Get<TForm2>(),  &app.Get<TForm7>(), &app.Get<TForm8>(),
                         &app.Get<TForm9>(), &app.Get<TForm10>(), &app.Get<TForm11>()};
    for (Screen* screen : screens) {
        for (Gtk::Widget* control : screen->Child<Gtk::Fixed>("Area")->get_children()) {
            auto* label = dynamic_cast<Gtk::Label*>(control);
            if (!label || label->get_text().empty()) continue;
            // The style is set before the layout is read, so the extents are measured in the
            // label's own font.
            gtk_widget_ensure_style(GTK_WIDGET(label->gobj()));
            int width = 0, height = 0;
            // The box is the label's size request from its layout, not the space it was given.
            label->get_size_request(width, height);
            PangoRectangle ink{}, logical{};
            // Ink extents cover only painted pixels; for example, ink starting at x 0 and 74
            // pixels wide, in a box 73 wide, fails by one column.
            pango_layout_get_pixel_extents(label->get_layout()->gobj(), &ink, &logical);
            const std::string where =
                screen->FormName() + " " + label->get_name() + " \"" + label->get_text() + "\"";
            EXPECT_GE(ink.x, 0) << where;
            EXPECT_LE(ink.x + ink.width, width) << where << ": drawn " << ink.x + ink.width << " px wide";
            EXPECT_LE(ink.y + ink.height, height) << where << ": drawn " << ink.y + ink.height << " px high";
        }
    }
}

// One trip from the menu: the button that opens the screen, a function that returns the screen,
// the id of the screen's Back button, and whether the screen runs modally.
struct Visit {
    const char* menu_button;
    // A function rather than a pointer, because parameter values are built before any test runs
    // and must not touch App() yet.
    Screen* (*screen)();
    const char* back_button;
    bool modal;
};

class MenuVisit : public ::testing::TestWithParam<Visit> {};

// Opens a screen from the menu and leaves it either by its Back button or by its title-bar close box.
// The screen takes the menu's place wherever the user has moved the menu, and the menu comes back there.
void VisitAndLeave(const Visit& visit, bool through_close_box) {
    TForm1& menu = App().Get<TForm1>();
    Screen* screen = visit.screen();
    // The menu is moved off centre, so a screen placed where the menu stands can be told apart
    // from one placed at the default centre.
    menu.move(56, 137);
    PumpEvents();
    int home_x = 0, home_y = 0;
    menu.get_position(home_x, home_y);
    // If the move did not take effect, the placement checks below would prove nothing, so the test
    // stops here.
    ASSERT_EQ(std::make_pair(home_x, home_y), std::make_pair(56, 137));
    bool seen_alone = false;
    // Records, while the screen is open, that it is visible, as modal as expected, at the menu's
    // spot and with the menu hidden, and only then leaves it.
    auto leave = [&] {
        int x = 0, y = 0;
        screen->get_position(x, y);
        seen_alone = screen->get_visible() && !menu.get_visible() && screen->get_modal() == visit.modal &&
                     x == home_x && y == home_y;
        if (through_close_box)
            SendCloseBox(*screen);
        else
            screen->Child<Gtk::Button>(visit.back_button)->clicked();
    };
    // A modal screen's open handler does not return until the screen closes, so leave is queued
    // before the click and runs inside the screen's own loop.
    if (visit.modal) {
        // The menu button's handler waits in the screen's own loop: answer from inside it.
        WhenIdle(leave);
        menu.Child<Gtk::Button>(visit.menu_button)->clicked();
    } else {
        // A non-modal screen's handler returns at once, so pending events are handled and leave
        // runs directly afterwards.
        menu.Child<Gtk::Button>(visit.menu_button)->clicked();
        PumpEvents();
        leave();
    }
    // Lets the screen's hiding and the menu's showing be processed before the checks.
    PumpEvents();
    EXPECT_TRUE(seen_alone);
    EXPECT_FALSE(screen->get_visible());
    EXPECT_TRUE(menu.get_visible());
    int x = 0, y = 0;
    menu.get_position(x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(home_x, home_y))
        << "the menu did not come back where it stood";
}

// Each of the six trips below is run twice, once through Back and once through the close box.
TEST_P(MenuVisit, BackButtonClosesTheScreenAndShowsTheMenu) { VisitAndLeave(GetParam(), false); }

TEST_P(MenuVisit, CloseBoxDoesWhatBackDoes) { VisitAndLeave(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(
    AllScreens, MenuVisit,
    ::testing::Values(Visit{"Button1", []() -> Screen* { return &App().Get<TForm7>(); }, "Button2", false},
                      Visit{"Button2", []() -> Screen* { return &App().Get<TForm8>(); }, "Button2", false},
                      Visit{"Button3", []() -> Screen* { return &App().Get<TForm2>(); }, "Button1", true},
                      Visit{"Button5", []() -> Screen* { return &App().Get<TForm9>(); }, "Button2", true},
                      Visit{"Button6", []() -> Screen* { return &App().Get<TForm10>(); }, "Button2", true},
                      Visit{"Button7", []() -> Screen* { return &App().Get<TForm11>(); }, "Button2", true}));

// While the Back button is hidden, the close box is refused: the screen stays and the menu stays
// hidden.
TEST(CloseBox, IsRefusedWhileBackIsHidden) {
    TForm1& menu = App().Get<TForm1>();
    TForm8& screen = App().Get<TForm8>();
    menu.Child<Gtk::Button>("Button2")->clicked();
    PumpEvents();
    auto* back = screen.Child<Gtk::Button>("Button2");
    back->hide();  // as while a run is going
    SendCloseBox(screen);
    PumpEvents();
    EXPECT_TRUE(screen.get_visible());
    EXPECT_FALSE(menu.get_visible());
    // Back is shown again and clicked, so the next test starts from the menu.
    back->show();
    back->clicked();
    PumpEvents();
    EXPECT_TRUE(menu.get_visible());
}

// The seam stands in for starting a copy and only counts; a restart must start exactly one copy,
// end this loop and report no error.
TEST(Restart, StartsACopyAndEndsThisOne) {
    int started = 0;
    OwnExecutableStartSeam().ReplaceForTests([&] { ++started; });
    // The click is queued so it runs inside the loop that MainLoopEndedWithin starts, where ending
    // that loop can be seen.
    WhenIdle([] { ClickPicture("Image2"); });
    EXPECT_TRUE(MainLoopEndedWithin(5));
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(TakeReportedErrors().empty());
}

// When starting a copy throws, the error's text reaches the report, the loop keeps running and the
// menu stays visible.
TEST(Restart, ThatCannotStartIsReportedAndTheMenuStays) {
    OwnExecutableStartSeam().ReplaceForTests([] {
        throw Glib::SpawnError(Glib::SpawnError::NOENT, "Failed to execute child process: no such file");
    });
    WhenIdle([] { ClickPicture("Image2"); });
    // False means only the 1-second guard ended the loop.
    EXPECT_FALSE(MainLoopEndedWithin(1));
    const auto errors = TakeReportedErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("no such file"), std::string::npos);
    EXPECT_TRUE(App().Get<TForm1>().get_visible());
}

// The exit picture and the menu's own close box each end the loop; the menu window is still
// visible afterwards, because leaving quits the loop rather than hiding the window.
TEST(Exit, ThePictureEndsTheProgramAndSoDoesTheMenusCloseBox) {
    WhenIdle([] { ClickPicture("Image3"); });
    EXPECT_TRUE(MainLoopEndedWithin(5));
    WhenIdle([] { SendCloseBox(App().Get<TForm1>()); });
    EXPECT_TRUE(MainLoopEndedWithin(5));
    EXPECT_TRUE(App().Get<TForm1>().get_visible());
}

// Leaving the program while the archive screen holds members whose key was never shown: whichever way
// the program is left, the question comes first. Each case gets a set of screens of its own, built as the
// program builds them: an archive screen writes one archive per run of the program.
struct Leaving {
    // Used in test names and in failure messages.
    const char* name;
    bool archive_left_by_close_box;  // rather than by Back
    // The way out taken from the menu once the archive screen is closed.
    void (*leave)(TForm1& menu);
    // Whether that way starts a copy of the program.
    bool restarts;
};

// gtest prints a parameter through PrintTo, so failures show the case's name instead of its raw
// bytes.
void PrintTo(const Leaving& leaving, std::ostream* out) { *out << leaving.name; }

// Back and then the exit picture, Back and then the restart picture, or the archive's close box
// and then the menu's.
const Leaving kLeavings[] = {
    {"BackThenExit", false, [](TForm1& menu) { ClickPicture("Image3", menu); }, false},
    {"BackThenRestart", false, [](TForm1& menu) { ClickPicture("Image2", menu); }, true},
    {"TwoCloseBoxes", true, [](TForm1& menu) { SendCloseBox(menu); }, false},
};

// Builds its own Application inside the fresh folder, so the archive screen writes there and no
// state is shared with App().
class LeavingTheProgram : public ScreenFolder {
protected:
    void SetUp() override {
        ScreenFolder::SetUp();
        // A restart only counts; the question records the window it was asked over, checks that no
        // copy has started yet, runs on_question if it is set, and returns the chosen answer.
        OwnExecutableStartSeam().ReplaceForTests([this] { ++started; });
        UnshownKeyQuestionSeam().ReplaceForTests([this](Gtk::Window& parent) {
            asked_over.push_back(&parent);
            EXPECT_EQ(started, 0) << "a copy was started before the question was answered";
            if (on_question) on_question();
            return answer;
        });
        // The fixture's menu is shown and events are handled, so it is visible before any screen
        // is opened from it.
        menu.show();
        PumpEvents();
        // Five bytes of source, which the archive-size check at the end counts on.
        WriteFile(Path("source"), "three");
    }
    void TearDown() override {
        // Both seams are cleared, so later tests do not see these test replacements.
        OwnExecutableStartSeam().ReplaceForTests(nullptr);
        UnshownKeyQuestionSeam().ReplaceForTests(nullptr);
        ScreenFolder::TearDown();
    }

    // Opens the archive screen from the menu as a person does and, in it, does `inside`, which must
    // close it.
    void InTheArchiveScreen(std::function<void()> inside) {
        // The archive screen is modal, so inside is queued before the click and runs in the
        // screen's loop; if inside did not close the screen, the click would never return.
        WhenIdle(std::move(inside));
        menu.Child<Gtk::Button>("Button6")->clicked();
    }
    void Click(const char* id) { archive.Child<Gtk::Button>(id)->clicked(); }
    // Sets the password, presses Button1, then sets the source and the archive path in the folder,
    // and presses Button3 to run.
    void StartWith(const std::string& source) {
        archive.Child<Gtk::Entry>("Edit1")->set_text(TARVELIN_DEFAULT_PASSWORD);
        Click("Button1");
        archive.Child<Gtk::Entry>("Edit2")->set_text(source);
        archive.Child<Gtk::Entry>("Edit3")->set_text(Path("archive").string());
        Click("Button3");
    }

    // Declared before menu and archive, because members are initialised in declaration order and
    // both references come from app.
    Application app;
    TForm1& menu = app.Get<TForm1>();
    TForm10& archive = app.Get<TForm10>();
    int started = 0;
    std::vector<Gtk::Window*> asked_over;
    // The answer for TEST_F cases; the parameterised test overwrites it.
    UnshownKeyAnswer answer = UnshownKeyAnswer::kLeaveAnyway;
    // Runs inside the question, before its answer is returned.
    std::function<void()> on_question;
};

class LeavingWithUnshownKey : public LeavingTheProgram,
                              public ::testing::WithParamInterface<std::tuple<Leaving, UnshownKeyAnswer>> {};

TEST_P(LeavingWithUnshownKey, AsksFirstThenGoesBackForTheKeyOrLeaves) {
    const Leaving& leaving = std::get<0>(GetParam());
    answer = std::get<1>(GetParam());
    InTheArchiveScreen([&] {
        StartWith(Path("source"));
        if (leaving.archive_left_by_close_box)
            SendCloseBox(archive);
        else
            Click("Button2");
    });
    // The run succeeded and Back led to the menu, but the key has not yet been shown: this is the
    // state in which leaving must ask.
    ASSERT_EQ(archive.Child<Gtk::Entry>("Edit6")->get_text(), "Успешно");
    ASSERT_TRUE(menu.get_visible());
    ASSERT_TRUE(archive.KeyNotShown());

    bool back_in_the_archive = false;
    std::vector<std::string> controls_back_in;
    std::string key;
    // On the back answer this queues work to run in the reopened archive screen: note its state
    // and visible controls, press BitBtn4 to show the key, read the key from Edit2, and leave by
    // Button2.
    on_question = [&] {
        if (answer != UnshownKeyAnswer::kBackToArchive) return;
        // Runs inside the archive screen, which the answer opens the way the menu's button does.
        WhenIdle([&] {
            back_in_the_archive = archive.get_visible() && archive.get_modal() && !menu.get_visible();
            controls_back_in = VisibleControls(archive);
            Click("BitBtn4");
            key = archive.Child<Gtk::Entry>("Edit2")->get_text();
            Click("Button2");
            // The key has been shown: the same way out now asks nothing.
            WhenIdle([&] { leaving.leave(menu); });
        });
    };
    // The first leave is queued into the loop below; with the back answer, the leave queued after
    // the key has been shown is the one that ends the loop.
    WhenIdle([&] { leaving.leave(menu); });
    EXPECT_TRUE(MainLoopEndedWithin(5));
    // The question is asked once, over the menu, whatever the answer.
    EXPECT_EQ(asked_over, std::vector<Gtk::Window*>{&menu});
    // Only the restart way starts a copy, and only after the question.
    EXPECT_EQ(started, leaving.restarts ? 1 : 0);
    if (answer == UnshownKeyAnswer::kBackToArchive) {
        EXPECT_TRUE(back_in_the_archive);
        EXPECT_EQ(controls_back_in, Sorted({"BitBtn1", "BitBtn4", "Label7", "Edit6", "Button2"}));
        // The key shown is six characters, each 0 or 1.
        EXPECT_EQ(key.size(), 6u);
        EXPECT_EQ(key.find_first_not_of("01"), std::string::npos) << key;
        EXPECT_FALSE(archive.KeyNotShown());
    }
    // Whatever the answer, the archive holds the five source bytes plus five more; going back for
    // the key does not rewrite it.
    EXPECT_EQ(std::filesystem::file_size(Path("archive")), 5u + 5u);
}

// Three ways out times two answers gives six cases; the names end in _Back or _Leave so each case
// has its own name.
INSTANTIATE_TEST_SUITE_P(EveryWayOut, LeavingWithUnshownKey,
                         ::testing::Combine(::testing::ValuesIn(kLeavings),
                                            ::testing::Values(UnshownKeyAnswer::kBackToArchive,
                                                              UnshownKeyAnswer::kLeaveAnyway)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == UnshownKeyAnswer::kBackToArchive ? "_Back"
                                                                                                 : "_Leave");
                         });

// A first member that failed leaves nothing to give a key for: the program is left without a question.
TEST_F(LeavingTheProgram, AsksNothingWhenNoWholeMemberWaitsForItsKey) {
    // A missing source aborts the first member, so no member waits for its key.
    InTheArchiveScreen([&] {
        StartWith(Path("missing"));
        Click("Button2");
    });
    ASSERT_EQ(archive.Child<Gtk::Entry>("Edit6")->get_text(), "Прервано");
    // All three ways out run in turn on one fixture; none asks, and only the restart counts a
    // start, so started ends at 1.
    for (const Leaving& leaving : kLeavings) {
        SCOPED_TRACE(leaving.name);
        WhenIdle([&] { leaving.leave(menu); });
        EXPECT_TRUE(MainLoopEndedWithin(5));
    }
    EXPECT_TRUE(asked_over.empty());
    EXPECT_EQ(started, 1);
}

// An exception thrown by a click handler does not escape clicked(); its text reaches the error
// report unchanged.
TEST(ErrorReport, WhatAHandlerDoesNotCatchReachesTheReport) {
    Gtk::Button button;
    button.signal_clicked().connect([] { throw std::runtime_error("Нет доступа к файлу"); });
    button.clicked();
    EXPECT_EQ(TakeReportedErrors(), std::vector<std::string>{"Нет доступа к файлу"});
}

// An unknown form makes LayoutError name the form; a known layout loads, but asking it for an
// absent control throws an error that names both the control and the form.
TEST(Layout, AScreenWithoutItsLayoutIsAnErrorNamingIt) {
    try {
        LoadLayout("TForm99", "unit99");
        FAIL() << "no error";
    } catch (const LayoutError& e) {
        EXPECT_NE(std::string(e.what()).find("TForm99"), std::string::npos) << e.what();
    }
    auto builder = LoadLayout("TForm2", "unit2");
    Screen* screen = nullptr;
    // gtkmm leaves a derived top-level window for its caller to delete, hence the delete at the
    // end.
    builder->get_widget_derived("TForm2", screen);
    ASSERT_NE(screen, nullptr);
    try {
        screen->Child<Gtk::Widget>("Button42");
        FAIL() << "no error";
    } catch (const LayoutError& e) {
        EXPECT_NE(std::string(e.what()).find("Button42"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("TForm2"), std::string::npos) << e.what();
    }
    delete screen;
}

}  // namespace
}  // namespace tarvelin::testing
