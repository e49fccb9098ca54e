# Writes the lazy stubs of ovidra_link_lazily (OvidraLazyLibraries.cmake) into OUTPUT: the table the
# resolver reads (sonames, function names) and, for each exported function, an assembly stub that
# jumps through its slot, or asks the resolver to fill the slot first. The stubs are x86-64 System V:
# the resolver call keeps every argument register (and %al of variadic calls) intact.
#   cmake -DNM=<nm> -DREADELF=<readelf> -DOUTPUT=<file.cpp> -DLIBRARIES=<path|path...> -P lazy_library_stubs.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" libraries "${LIBRARIES}")

set(sonames "")
set(names "")
set(stubs "")
set(library_index 0)
set(symbol_index 0)
foreach(library ${libraries})
  execute_process(COMMAND "${READELF}" -d "${library}" OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
  if(NOT dynamic MATCHES "\\(SONAME\\)[^[]*\\[([^]]+)\\]")
    message(FATAL_ERROR "${library} names no SONAME")
  endif()
  string(APPEND sonames "    \"${CMAKE_MATCH_1}\",\n")
  execute_process(COMMAND "${NM}" -D --defined-only "${library}" OUTPUT_VARIABLE exported COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[0-9a-f]+ [Ti] [A-Za-z][A-Za-z0-9_]*" functions "${exported}")
  foreach(entry ${functions})
    string(REGEX REPLACE "^[0-9a-f]+ [Ti] " "" name "${entry}")
    if(DEFINED seen_${name})
      continue()
    endif()
    set(seen_${name} TRUE)
    string(APPEND names "    {\"${name}\", ${library_index}},\n")
    math(EXPR offset "${symbol_index} * 8")
    string(APPEND stubs
      "  .globl ${name}\n  .hidden ${name}\n  .type ${name}, @function\n${name}:\n"
      "  movq ovidra_lazy_slots+${offset}(%rip), %r11\n  testq %r11, %r11\n  jz 1f\n  jmp *%r11\n"
      "1:\n  movl $${symbol_index}, %r11d\n  jmp ovidra_lazy_trampoline\n  .size ${name}, .-${name}\n")
    math(EXPR symbol_index "${symbol_index} + 1")
  endforeach()
  math(EXPR library_index "${library_index} + 1")
endforeach()

file(WRITE "${OUTPUT}.new" "// Made by lazy_library_stubs.cmake from the libraries' exported functions.
#include <iterator>

#include \"app/lazy_libraries.h\"

namespace {

const char* const kSonames[] = {
${sonames}};

const ovidra::app::LazySymbol kSymbols[] = {
${names}};

void* handles[std::size(kSonames)];

}  // namespace

extern \"C\" {
__attribute__((visibility(\"hidden\"))) void* ovidra_lazy_slots[std::size(kSymbols)];
}

const ovidra::app::LazyTable ovidra::app::kLazyTable = {kSonames, handles, std::size(kSonames), kSymbols, ovidra_lazy_slots,
                                                        std::size(kSymbols)};

asm(R\"(
  .text
  .p2align 4
  .type ovidra_lazy_trampoline, @function
ovidra_lazy_trampoline:
  pushq %rbp
  movq %rsp, %rbp
  pushq %rdi
  pushq %rsi
  pushq %rdx
  pushq %rcx
  pushq %r8
  pushq %r9
  pushq %rax
  pushq %r10
  subq $128, %rsp
  movdqu %xmm0, 0(%rsp)
  movdqu %xmm1, 16(%rsp)
  movdqu %xmm2, 32(%rsp)
  movdqu %xmm3, 48(%rsp)
  movdqu %xmm4, 64(%rsp)
  movdqu %xmm5, 80(%rsp)
  movdqu %xmm6, 96(%rsp)
  movdqu %xmm7, 112(%rsp)
  movl %r11d, %edi
  call ovidra_lazy_bind
  movq %rax, %r11
  movdqu 0(%rsp), %xmm0
  movdqu 16(%rsp), %xmm1
  movdqu 32(%rsp), %xmm2
  movdqu 48(%rsp), %xmm3
  movdqu 64(%rsp), %xmm4
  movdqu 80(%rsp), %xmm5
  movdqu 96(%rsp), %xmm6
  movdqu 112(%rsp), %xmm7
  addq $128, %rsp
  popq %r10
  popq %rax
  popq %r9
  popq %r8
  popq %rcx
  popq %rdx
  popq %rsi
  popq %rdi
  popq %rbp
  jmp *%r11
  .size ovidra_lazy_trampoline, .-ovidra_lazy_trampoline
${stubs}  .section .note.GNU-stack,\"\",@progbits
  .text
)\");
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
