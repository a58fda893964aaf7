#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/operations/archive_writer.h"
#include "screens/kit/run_screen.h"

namespace tarvelin {

// Encrypts several files one after the other into one archive under one key, shown at the end.
class TForm10 : public RunScreen {
public:
    static constexpr const char* kForm = "TForm10";
    static constexpr const char* kUnit = "unit10";

    TForm10(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

private:
    void Button1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void Button3Click();
    void BitBtn1Click();
    void Button4Click();
    void BitBtn4Click();
    void Button5Click();
    void BitBtn5Click();
    void Button2Click();

    // After a failed or stopped run that was not the first: the archive still holds whole members, so
    // it is closed and the key shown, as Finish does, under the word "Прервано".
    void ShowKeyAfterFailure();
    // The key row: "Ваш ключ:", the key in Edit2, "Копировать".
    void ShowKey();

    // The archive key, drawn at Start.
    std::string K0;
    // The key length, 3 to 200.
    std::int32_t VMAX = 0;
    // The archive being written, open from Start to Finish.
    std::optional<ArchiveWriter> writer_;
};

}  // namespace tarvelin
