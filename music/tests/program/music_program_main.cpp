// The program as shipped, serving the music whole-program test's page instead of the real one.
#include "app/program.h"
#include "music/tests/program/music_program_page.h"

int main(int argc, char** argv) { ovidra::app::run(argc, argv, ovidra::music::testing::music_program_page()); }
