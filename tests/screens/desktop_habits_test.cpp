// What users of desktop programs expect beyond the screens' own rules.

#include <gtest/gtest.h>

#include "screens/archive/unit10.h"
#include "screens/archive/unit11.h"
#include "screens/files/unit7.h"
#include "screens/files/unit8.h"
#include "screens/kit/run_progress.h"
#include "screens/menu/unit1.h"
#include "screens/password/unit9.h"
#include "support/file_fixture.h"
#include "support/screen_test_support.h"

namespace tarvelin::testing {
namespace {

class DesktopHabits : public ScreenFolder {};

// A button pressed from the keyboard shows itself pressed for a moment before it acts: the main loop runs
// until it has. The minute is a bound against a hang only; the moment is GTK's own timer.
bool Becomes(const std::function<bool()>& condition) {
    const gint64 until = g_get_monotonic_time() + 60'000'000;
    // Wakes the loop below now and then, so the bound is kept even when nothing else happens.
    sigc::connection tick = Glib::signal_timeout().connect([] { return true; }, 20);
    while (!condition() && g_get_monotonic_time() < until) Gtk::Main::iteration(true);
    tick.disconnect();
    PumpEvents();
    return condition();
}

TEST_F(DesktopHabits, EnterInThePasswordBoxPressesItsOk) {
    auto encrypt = FreshScreen<TForm7>();
    auto* box = encrypt->Child<Gtk::Entry>("Edit1");
    box->set_text(TARVELIN_DEFAULT_PASSWORD);
    GtkWidget* default_widget = gtk_window_get_default_widget(encrypt->gobj());
    ASSERT_NE(default_widget, nullptr);
    EXPECT_STREQ(gtk_widget_get_name(default_widget), "Button1");
    EXPECT_TRUE(box->get_activates_default());
    box->activate();
    EXPECT_TRUE(Becomes([&] { return encrypt->Child<Gtk::Widget>("Button3")->get_visible(); }));

    auto change = FreshScreen<TForm9>();
    box = change->Child<Gtk::Entry>("Edit1");
    box->set_text(TARVELIN_DEFAULT_PASSWORD);
    box->activate();
    ASSERT_TRUE(Becomes([&] { return change->Child<Gtk::Widget>("Button3")->get_visible(); }));
    box->set_text("новый");
    box->activate();
    EXPECT_TRUE(Becomes([&] { return change->Child<Gtk::Widget>("Label4")->get_visible(); }));
}

// Escape pressed on a window, as the keyboard delivers it.
bool PressEscape(Gtk::Window& window) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    event->key.keyval = GDK_KEY_Escape;
    event->key.time = GDK_CURRENT_TIME;
    const bool handled = gtk_widget_event(GTK_WIDGET(window.gobj()), event);
    gdk_event_free(event);
    PumpEvents();
    return handled;
}

TEST_F(DesktopHabits, EscapeActsAsBackWhileBackIsShownAndTheGateLeavesTheFocusInTheFirstField) {
    auto encrypt = FreshScreen<TForm7>();
    PumpEvents();
    encrypt->Child<Gtk::Entry>("Edit1")->set_text(TARVELIN_DEFAULT_PASSWORD);
    encrypt->Child<Gtk::Button>("Button1")->clicked();
    PumpEvents();
    EXPECT_EQ(encrypt->get_focus(), encrypt->Child<Gtk::Widget>("Edit2"));
    // While a run goes, Back is hidden and Escape does nothing.
    encrypt->Child<Gtk::Button>("Button2")->hide();
    PressEscape(*encrypt);
    EXPECT_TRUE(encrypt->get_visible());
    encrypt->Child<Gtk::Button>("Button2")->show();
    EXPECT_TRUE(PressEscape(*encrypt));
    EXPECT_FALSE(encrypt->get_visible());
}

// Keys typed on a window, as the keyboard delivers them: to the control that has the window's focus.
void TypeOn(Gtk::Window& window, const Glib::ustring& text) {
    for (gunichar character : text) {
        for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
            GdkEvent* event = gdk_event_new(type);
            event->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
            event->key.keyval = gdk_unicode_to_keyval(character);
            event->key.time = GDK_CURRENT_TIME;
            gtk_widget_event(GTK_WIDGET(window.gobj()), event);
            gdk_event_free(event);
        }
    }
    PumpEvents();
}

// Every screen that asks the password, opened from a menu as a person opens it, takes what is typed at
// once into its password box, whatever its tab order puts first; and again when it is opened a second
// time after the focus was left on another control.
TEST_F(DesktopHabits, WhatIsTypedAsAGatedScreenOpensGoesIntoItsPasswordBox) {
    std::unique_ptr<TForm1> menu = FreshScreen<TForm1>();
    std::unique_ptr<Screen> encrypt(CreateScreen<TForm7>()), decrypt(CreateScreen<TForm8>()),
        change(CreateScreen<TForm9>()), pack(CreateScreen<TForm10>()), unpack(CreateScreen<TForm11>());
    menu->SetScreens({nullptr, encrypt.get(), decrypt.get(), change.get(), pack.get(), unpack.get()});
    const std::pair<const char*, Screen*> gated[] = {
        {"Button1", encrypt.get()}, {"Button2", decrypt.get()}, {"Button5", change.get()},
        {"Button6", pack.get()},    {"Button7", unpack.get()},
    };
    for (const auto& [menu_button, screen] : gated) {
        screen->SetShowMenu([&menu = *menu] { menu.ShowAgain(); });
        for (int opening = 1; opening <= 2; ++opening) {
            SCOPED_TRACE(screen->FormName() + ", opening " + std::to_string(opening));
            bool opened = false;
            Glib::ustring typed;
            // Modal screens run a loop of their own until they close: type from inside it.
            WhenIdle([&, screen = screen] {
                opened = screen->get_visible();
                auto* box = screen->Child<Gtk::Entry>("Edit1");
                TypeOn(*screen, "w0rd");
                typed = box->get_text();
                box->set_text("");
                screen->Child<Gtk::Widget>("Button1")->grab_focus();
                screen->Child<Gtk::Button>("Button2")->clicked();
            });
            menu->Child<Gtk::Button>(menu_button)->clicked();
            PumpEvents();
            EXPECT_TRUE(opened);
            EXPECT_EQ(typed.raw(), "w0rd");
            EXPECT_FALSE(screen->get_visible());
            EXPECT_TRUE(menu->get_visible());
        }
    }
}

TEST(UriLists, GiveTheFirstLocalFileDecoded) {
    struct Case {
        const char* list;
        std::optional<Glib::ustring> file;
    };
    const Case cases[] = {
        {"file:///home/user/%D0%BE%D1%82%D1%87%D1%91%D1%82%201.pdf\r\n",
         Glib::ustring("/home/user/отчёт 1.pdf")},
        {"# dropped\r\nhttp://example.org/a\r\nfile:///tmp/b\r\nfile:///tmp/c\r\n", Glib::ustring("/tmp/b")},
        {"http://example.org/only-remote\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(LocalFileFromUriList(c.list), c.file) << c.list;
}

TEST_F(DesktopHabits, PathFieldsTakeFileDropsAndNotTheirText) {
    auto screen = FreshScreen<TForm11>();
    for (const char* id : {"Edit2", "Edit5"}) {
        GtkTargetList* targets = gtk_drag_dest_get_target_list(screen->Child<Gtk::Widget>(id)->gobj());
        ASSERT_NE(targets, nullptr) << id;
        guint info = 0;
        EXPECT_TRUE(gtk_target_list_find(targets, gdk_atom_intern_static_string("text/uri-list"), &info))
            << id;
        EXPECT_FALSE(gtk_target_list_find(targets, gdk_atom_intern_static_string("UTF8_STRING"), &info))
            << id;
    }
}

// The open file dialog of this process, once it is on screen.
GtkFileChooser* OpenDialog() {
    GList* windows = gtk_window_list_toplevels();
    GtkFileChooser* found = nullptr;
    for (GList* item = windows; item; item = item->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_FILE_CHOOSER(item->data);
    g_list_free(windows);
    return found;
}

TEST_F(DesktopHabits, FileDialogsOpenWhereTheLastOneWasLeft) {
    FilePickerSeam().ReplaceForTests(nullptr);
    const std::string folder = Path("papers");
    std::filesystem::create_directory(folder);
    Gtk::Window parent;
    std::string seen_next_time;
    // A GTK 2 file dialog answered before it has settled can hang: answer after a pause.
    Glib::signal_timeout().connect_once(
        [&] {
            GtkFileChooser* dialog = OpenDialog();
            ASSERT_NE(dialog, nullptr);
            gtk_file_chooser_set_current_folder(dialog, folder.c_str());
            Glib::signal_timeout().connect_once(
                [dialog] { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL); }, 500);
        },
        700);
    EXPECT_FALSE(PickFile(parent, {"Выберите исходный файл", FilePurpose::kRead, ""}));
    Glib::signal_timeout().connect_once(
        [&] {
            GtkFileChooser* dialog = OpenDialog();
            ASSERT_NE(dialog, nullptr);
            gchar* current = gtk_file_chooser_get_current_folder(dialog);
            seen_next_time = current ? current : "";
            g_free(current);
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        },
        700);
    EXPECT_FALSE(PickFile(parent, {"Выберите исходный файл", FilePurpose::kRead, ""}));
    EXPECT_EQ(seen_next_time, folder);
}

// Each folder button asks the question its field needs: an open dialog for a file to read, a save
// dialog for a file to write, titled with the field's caption.
struct FolderButton {
    std::function<std::unique_ptr<Screen>()> make;
    const char* button;
    const char* title;
    FilePurpose purpose;
};

template <class T>
std::unique_ptr<Screen> Unlocked() {
    std::unique_ptr<Screen> screen = FreshScreen<T>();
    screen->Child<Gtk::Entry>("Edit1")->set_text(TARVELIN_DEFAULT_PASSWORD);
    screen->Child<Gtk::Button>("Button1")->clicked();
    return screen;
}

TEST_F(DesktopHabits, FolderButtonsOpenSourcesAndSaveDestinationsUnderTheirFieldsCaptions) {
    const FolderButton buttons[] = {
        {Unlocked<TForm7>, "BitBtn1", "Выберите исходный файл", FilePurpose::kRead},
        {Unlocked<TForm7>, "BitBtn2", "Выберите зашифрованный файл", FilePurpose::kWrite},
        {Unlocked<TForm8>, "BitBtn2", "Выберите зашифрованный файл", FilePurpose::kRead},
        {Unlocked<TForm8>, "BitBtn1", "Выберите расшифрованный файл", FilePurpose::kWrite},
        {Unlocked<TForm10>, "BitBtn2", "Путь исходного файла", FilePurpose::kRead},
        {Unlocked<TForm10>, "BitBtn3", "Путь зашифрованного архива", FilePurpose::kWrite},
        {Unlocked<TForm11>, "BitBtn2", "Путь зашифрованного архива", FilePurpose::kRead},
        // The member's output: the caption and the member's number.
        {Unlocked<TForm11>, "BitBtn3", "Имя файла №1", FilePurpose::kWrite},
    };
    for (const auto& row : buttons) {
        auto screen = row.make();
        if (std::string(row.title) == "Имя файла №1") screen->Child<Gtk::Entry>("Edit4")->set_text("1");
        std::optional<FileQuestion> asked;
        FilePickerSeam().ReplaceForTests([&](Gtk::Window&, const FileQuestion& question) {
            asked = question;
            return std::nullopt;
        });
        screen->Child<Gtk::Button>(row.button)->clicked();
        FilePickerSeam().ReplaceForTests(nullptr);
        ASSERT_TRUE(asked) << screen->FormName() << " " << row.button;
        EXPECT_EQ(asked->title, row.title) << screen->FormName() << " " << row.button;
        EXPECT_EQ(asked->purpose, row.purpose) << screen->FormName() << " " << row.button;
    }
}

// The real save dialog: it starts in the folder of the field's path with the new name filled in, and
// GTK asks before an existing file is replaced.
TEST_F(DesktopHabits, TheSaveDialogStartsAtTheFieldsNewNameAndAsksBeforeReplacing) {
    FilePickerSeam().ReplaceForTests(nullptr);
    std::filesystem::create_directory(Path("papers"));
    Gtk::Window parent;
    std::string title, chosen;
    bool save = false, confirms = false;
    Glib::signal_timeout().connect_once(
        [&] {
            GtkFileChooser* dialog = OpenDialog();
            ASSERT_NE(dialog, nullptr);
            title = gtk_window_get_title(GTK_WINDOW(dialog));
            save = gtk_file_chooser_get_action(dialog) == GTK_FILE_CHOOSER_ACTION_SAVE;
            confirms = gtk_file_chooser_get_do_overwrite_confirmation(dialog);
            gchar* name = gtk_file_chooser_get_filename(dialog);
            chosen = name ? name : "";
            g_free(name);
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        },
        700);
    EXPECT_FALSE(PickFile(
        parent, {"Выберите зашифрованный файл", FilePurpose::kWrite, Path("papers/новый.bin").string()}));
    EXPECT_EQ(title, "Выберите зашифрованный файл");
    EXPECT_TRUE(save);
    EXPECT_TRUE(confirms);
    EXPECT_EQ(chosen, Path("papers/новый.bin").string());
}

}  // namespace
}  // namespace tarvelin::testing
