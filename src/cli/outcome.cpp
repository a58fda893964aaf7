#include "cli/outcome.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>

namespace tarvelin::cli {

std::string Shown(const std::string& text) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string shown(valid);
    g_free(valid);
    return shown;
}

void Notice(const std::string& message) {
    std::fprintf(stderr, "tarvelin-cli: %s\n", Shown(message).c_str());
}

std::string ReasonWords(const RunFailed& failure) {
    switch (failure.Kind()) {
        case FailureKind::kNotRegular:
            return failure.ErrorNumber() == EISDIR ? "это каталог" : "не обычный файл (FIFO или устройство)";
        case FailureKind::kSameFile:
            return "это один и тот же файл";
        case FailureKind::kBusy:
            return "этот файл сейчас записывает другой запуск программы";
        case FailureKind::kBadName:
            return "имя нельзя точно перевести в кодировку имён файлов системы";
        case FailureKind::kKeyLength:
            return "длина ключа не годится";
        case FailureKind::kEmptyKey:
            return "ключ пуст: ни один бит не получит знака ключа";
        case FailureKind::kMarker:
            return "зашифрованные байты образовали бы метку конца архива";
        case FailureKind::kEndedEarly:
            return "файл кончился раньше, чем ожидалось";
        case FailureKind::kStopped:
            return "остановлено";
        case FailureKind::kSystem:
            break;
    }
    return failure.ErrorNumber() != 0 ? g_strerror(failure.ErrorNumber()) : "внутренняя ошибка";
}

}  // namespace tarvelin::cli
