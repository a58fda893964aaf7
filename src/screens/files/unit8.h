#pragma once

#include <cstdint>
#include <string>

#include "screens/kit/run_screen.h"

namespace tarvelin {

// Decrypts one file with the key the user types.
class TForm8 : public RunScreen {
public:
    static constexpr const char* kForm = "TForm8";
    static constexpr const char* kUnit = "unit8";

    TForm8(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

private:
    void Button1Click();
    void BitBtn2Click();
    void BitBtn1Click();
    void Button3Click();
    void BitBtn3Click();
    void Button2Click();

    // The key of the last run, as typed.
    std::string K0;
};

}  // namespace tarvelin
