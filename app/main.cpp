// The ovidra executable.
#include "app/program.h"
#include "web/config/embedded_page.h"

// Hands the command line and the embedded page to run.
int main(int argc, char** argv) { ovidra::app::run(argc, argv, ovidra::web::embedded_page()); }
