#pragma once

#include <memory>
#include <tuple>

#include "screens/archive/unit10.h"
#include "screens/archive/unit11.h"
#include "screens/files/unit12.h"
#include "screens/files/unit7.h"
#include "screens/files/unit8.h"
#include "screens/menu/unit1.h"
#include "screens/menu/unit2.h"
#include "screens/menu/unit3.h"
#include "screens/menu/unit6.h"
#include "screens/password/unit9.h"

namespace tarvelin {

// Every screen, created once in a fixed order and alive until the program ends, wired to the menu.
// Needs Gtk::Main to exist.
class Application {
public:
    // The program's screens, in the order they are created: the one list of them.
    using Screens = std::tuple<std::unique_ptr<TForm1>, std::unique_ptr<TForm2>, std::unique_ptr<TForm3>,
                               std::unique_ptr<TForm6>, std::unique_ptr<TForm7>, std::unique_ptr<TForm8>,
                               std::unique_ptr<TForm9>, std::unique_ptr<TForm10>, std::unique_ptr<TForm11>,
                               std::unique_ptr<TForm12>>;

    Application();
    ~Application();

    // Shows the menu and dispatches events until the program is told to end.
    void Run();

    // The one screen of class `Form`.
    template <typename Form>
    Form& Get() {
        return *std::get<std::unique_ptr<Form>>(screens_);
    }

    // Calls `visit` with every screen, in the order they were created.
    template <typename Visit>
    void ForEachScreen(Visit&& visit) {
        std::apply([&](auto&... screen) { (visit(*screen), ...); }, screens_);
    }

private:
    Screens screens_;
};

}  // namespace tarvelin
