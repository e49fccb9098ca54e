// The program as shipped, serving the subtitle whole-program test's page instead of the real one.
#include "app/program.h"
#include "subtitles/tests/program/subtitle_program_page.h"

int main(int argc, char** argv) { ovidra::app::run(argc, argv, ovidra::subtitles::testing::subtitle_program_page()); }
