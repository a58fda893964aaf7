#pragma once

#include <memory>

#include "screens/archive/unit10.h"
#include "screens/archive/unit11.h"
#include "screens/files/unit12.h"
#include "screens/files/unit7.h"
#include "screens/files/unit8.h"
#include "screens/password/unit9.h"
#include "screens/menu/unit1.h"
#include "screens/menu/unit2.h"
#include "screens/menu/unit3.h"
#include "screens/menu/unit6.h"

namespace tarvelin {

// Every screen, created once in a fixed order and alive until the program ends, wired to the menu.
// Needs Gtk::Main to exist.
class Application {
public:
    Application();
    ~Application();

    // Shows the menu and dispatches events until the program is told to end.
    void Run();

    TForm1& Form1() { return *form1_; }
    TForm2& Form2() { return *form2_; }
    TForm7& Form7() { return *form7_; }
    TForm8& Form8() { return *form8_; }
    TForm9& Form9() { return *form9_; }
    TForm10& Form10() { return *form10_; }
    TForm11& Form11() { return *form11_; }
    TForm12& Form12() { return *form12_; }
    TForm3& Form3() { return *form3_; }
    TForm6& Form6() { return *form6_; }

private:
    std::unique_ptr<TForm1> form1_;
    std::unique_ptr<TForm2> form2_;
    std::unique_ptr<TForm3> form3_;
    std::unique_ptr<TForm6> form6_;
    std::unique_ptr<TForm7> form7_;
    std::unique_ptr<TForm8> form8_;
    std::unique_ptr<TForm9> form9_;
    std::unique_ptr<TForm10> form10_;
    std::unique_ptr<TForm11> form11_;
    std::unique_ptr<TForm12> form12_;
};

}  // namespace tarvelin
