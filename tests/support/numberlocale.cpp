/*
 * Compiles a German locale into the sandbox with localedef, and sets LOCPATH only once that has
 * succeeded.
 */
#include "numberlocale.h"

#include <cstdlib>
#include <string>

namespace kivotest {

bool buildGermanLocale(Sandbox& sandbox) {
    std::string cmd = "localedef -i de_DE -f UTF-8 " + sandbox.path("de_DE.UTF-8") + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        return false;
    sandbox.setEnv("LOCPATH", sandbox.root());
    return true;
}

}  // namespace kivotest
