#include "app/application.h"

#include <type_traits>

namespace tarvelin {

Application::Application() {
    // One at a time, left to right: the creation order is part of how the program starts.
    std::apply(
        [](auto&... screen) {
            (screen.reset(CreateScreen<typename std::remove_reference_t<decltype(screen)>::element_type>()),
             ...);
        },
        screens_);
    TForm1& menu = Get<TForm1>();
    menu.SetScreens(
        {&Get<TForm2>(), &Get<TForm7>(), &Get<TForm8>(), &Get<TForm9>(), &Get<TForm10>(), &Get<TForm11>()});
    // An archive whose key was never shown can never be opened: leaving the program asks first.
    menu.SetLeaveGuard([&menu, &archive = Get<TForm10>()]() -> Screen* {
        if (!archive.KeyNotShown() || AskAboutUnshownKey(menu) == UnshownKeyAnswer::kLeaveAnyway)
            return nullptr;
        return &archive;
    });
    // Every screen but the menu goes back to the menu (the two placeholders are never shown).
    ForEachScreen([&menu](auto& screen) {
        using Form = std::remove_reference_t<decltype(screen)>;
        if constexpr (std::is_base_of_v<Screen, Form> && !std::is_same_v<Form, TForm1>)
            screen.SetShowMenu([&menu] { menu.ShowAgain(); });
    });
}

Application::~Application() = default;

void Application::Run() {
    Get<TForm1>().show();
    Gtk::Main::run();
    // A key copied to the clipboard stays there after exit or restart, where a clipboard manager runs.
    Gtk::Clipboard::get()->store();
}

}  // namespace tarvelin
