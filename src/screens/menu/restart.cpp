#include "screens/menu/restart.h"

#include <glibmm.h>

#include <string>
#include <vector>

namespace tarvelin {

namespace {

void SpawnOwnExecutable() {
    GError* error = nullptr;
    gchar* link = g_file_read_link("/proc/self/exe", &error);
    if (!link) throw Glib::FileError(error);
    const std::string executable = link;
    g_free(link);
    // The path is one argument vector entry, never a command line to split, so blanks and quotes in it
    // need no care. No working directory given: the child inherits ours, and with it the password record.
    const std::vector<std::string> argv{executable};
    Glib::spawn_async("", argv, Glib::SPAWN_CHILD_INHERITS_STDIN);
}

}  // namespace

Seam<void()>& OwnExecutableStartSeam() {
    static Seam<void()> seam(SpawnOwnExecutable);
    return seam;
}

void StartOwnExecutable() { OwnExecutableStartSeam()(); }

}  // namespace tarvelin
