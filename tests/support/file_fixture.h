#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "screens/kit/run_progress.h"
#include "screens/kit/run_screen.h"
#include "screens/kit/screen.h"

namespace tarvelin::testing {

// A fresh folder as the working directory, holding the password record of the default password, and
// helpers to read a screen's state.
class ScreenFolder : public ::testing::Test {
public:
    static void WriteFile(const std::filesystem::path& path, const std::string& bytes);
    static std::string ReadFile(const std::filesystem::path& path);
    static std::string RandomBytes(std::size_t size, unsigned seed = 1);

protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path Path(const std::string& name) const { return folder_ / name; }
    // The password record of `password`.
    void WritePasswordFile(const std::string& password);

    std::filesystem::path folder_;
    std::filesystem::path previous_;
};

// Compares file contents and says where they part, without printing megabytes.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

// The names of the files in a folder, sorted.
std::vector<std::string> Listing(const std::filesystem::path& folder);

// The names of the visible controls of a screen, besides the background and the title, sorted.
std::vector<std::string> VisibleControls(Screen& screen);
std::vector<std::string> Sorted(std::vector<std::string> names);

// A screen of class T built from its layout, alone, for one test.
template <class T>
std::unique_ptr<T> FreshScreen() {
    std::unique_ptr<T> screen(CreateScreen<T>());
    screen->show();
    return screen;
}

// A fixture around one fresh screen of class Form, with what a person does to it.
template <class Form>
class ScreenTest : public ScreenFolder {
protected:
    Gtk::Entry& Field(const char* id) { return *screen->template Child<Gtk::Entry>(id); }
    void Click(const char* id) {
        screen->template Child<Gtk::Button>(id)->clicked();
        PumpEvents();
    }
    void Type(const char* id, const std::string& text) { Field(id).set_text(text); }
    std::string Status() { return Field("Edit6").get_text(); }
    void UnlockWith(const std::string& password) {
        Type("Edit1", password);
        Click("Button1");
    }
    void Unlock() { UnlockWith(TARVELIN_DEFAULT_PASSWORD); }

    std::unique_ptr<Form> screen;
};

// While alive, this process reads and writes files like an ordinary user: root's power to bypass file
// permissions is taken out of the effective set (and given back at the end).
class WithoutFileCapabilities {
public:
    WithoutFileCapabilities();
    ~WithoutFileCapabilities();
};

// While alive, no file can grow beyond `bytes` (as with ulimit -f); writes past it fail with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();

private:
    std::uint64_t previous_soft_;
};

}  // namespace tarvelin::testing
