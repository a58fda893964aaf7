#include "app/application.h"

namespace tarvelin {

Application::Application()
    : form1_(CreateScreen<TForm1>()),
      form2_(CreateScreen<TForm2>()),
      form3_(CreateScreen<TForm3>()),
      form6_(CreateScreen<TForm6>()),
      form7_(CreateScreen<TForm7>()),
      form8_(CreateScreen<TForm8>()),
      form9_(CreateScreen<TForm9>()),
      form10_(CreateScreen<TForm10>()),
      form11_(CreateScreen<TForm11>()),
      form12_(CreateScreen<TForm12>()) {
    form1_->SetScreens(
        {form2_.get(), form7_.get(), form8_.get(), form9_.get(), form10_.get(), form11_.get()});
    auto show_menu = [this] { form1_->ShowAgain(); };
    for (Screen* screen :
         std::initializer_list<Screen*>{form2_.get(), form7_.get(), form8_.get(), form9_.get(), form10_.get(),
                                        form11_.get(), form12_.get()})
        screen->SetShowMenu(show_menu);
}

Application::~Application() = default;

void Application::Run() {
    form1_->show();
    Gtk::Main::run();
    // A key copied to the clipboard stays there after exit or restart, where a clipboard manager runs.
    Gtk::Clipboard::get()->store();
}

}  // namespace tarvelin
