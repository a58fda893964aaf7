/*
 * Binds the program's message catalogue after setting the locale, finding the catalogue folder
 * from the program's own path. Printf formats into a std::string in two passes: one to measure,
 * one to write.
 */
#include "cli/translation.h"

#include <glib.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>

namespace tarvelin::cli {
namespace {

constexpr const char* kDomain = "tarvelin";

// Where the catalogues are: see StartTranslation.
std::string CatalogueFolder() {
    // When /proc/self/exe cannot be read, the folder fixed at build time is used.
    std::unique_ptr<gchar, decltype(&g_free)> program(g_file_read_link("/proc/self/exe", nullptr), &g_free);
    if (!program) return TARVELIN_LOCALEDIR;
    std::unique_ptr<gchar, decltype(&g_free)> folder(g_path_get_dirname(program.get()), &g_free);
    std::string beside = std::string(folder.get()) + "/locale";
    // Installed, the program's folder is bin/, where "locale" is no folder (/usr/bin/locale is a program).
    if (g_file_test(beside.c_str(), G_FILE_TEST_IS_DIR)) return beside;
    // The literal joins the macro's relative path onto the program's folder, so the catalogue is
    // found under the program's own prefix.
    return std::string(folder.get()) + "/" TARVELIN_BINDIR_TO_LOCALEDIR;
}

}  // namespace

void StartTranslation() {
    std::setlocale(LC_ALL, "");
    const std::string folder = CatalogueFolder();
    bindtextdomain(kDomain, folder.c_str());
    bind_textdomain_codeset(kDomain, "UTF-8");
    textdomain(kDomain);
}

std::string Printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list measuring;
    va_copy(measuring, arguments);
    // A null buffer makes vsnprintf count the characters without the terminator. A copy is
    // measured because a consumed va_list cannot be used again.
    const int size = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (size < 0) {
        va_end(arguments);
        // A negative size means the format could not be rendered, and it is thrown as bad_alloc.
        throw std::bad_alloc();
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    // The extra byte lets vsnprintf write its terminator into the null character that std::string
    // keeps past its last character.
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    return text;
}

}  // namespace tarvelin::cli
