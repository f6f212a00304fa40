// Desktop mode: the App behind the window.
#include "desktop/desktop.hpp"

#include "desktop/app.hpp"
#include "desktop/window.hpp"

namespace glimsor {

int runGUI() {
    App app = NewApp();
    return runWindow(app);
}

}  // namespace glimsor
