#pragma once

#include "screens/files/unit7.h"

namespace tarvelin {

// A spare copy of the encrypt-file screen without its Stop button, created with the others and never
// shown.
class TForm12 : public TForm7 {
public:
    static constexpr const char* kForm = "TForm12";
    static constexpr const char* kUnit = "unit12";

    TForm12(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder) : TForm7(object, builder) {
        DisconnectBack();
        SetGateFailureWord("Ошибка");  // capitalised here, unlike the screen it copies
    }
};

}  // namespace tarvelin
