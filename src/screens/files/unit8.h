#pragma once

#include <cstdint>
#include <string>

#include "screens/kit/screen.h"

namespace tarvelin {

// Decrypts one file with the key the user types.
class TForm8 : public Screen {
public:
    TForm8(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

private:
    void Button1Click();
    void BitBtn2Click();
    void BitBtn1Click();
    void Button3Click();
    void BitBtn3Click();
    void Button2Click();

    // Stop flag: set by Stop, tested before every chunk of a run.
    std::int32_t EXITPROCESS = 0;
    // The key of the last run, as typed.
    std::string K0;
};

}  // namespace tarvelin
