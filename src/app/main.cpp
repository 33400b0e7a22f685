/*
 * Builds the controller from the command-line arguments and exits with whatever its run returns.
 */
#include "app/app_controller.h"

int main(int argc, char* argv[])
{
    kestrova::AppController controller(argc, argv);
    return controller.run();
}
