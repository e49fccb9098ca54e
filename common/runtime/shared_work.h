// One job cut into parts that the calling thread and a few blocking-pool threads do together.
//
// run_parts(parts, do_part) calls do_part(i) once for every i in [0, parts) and returns when all
// calls have returned. The caller takes parts itself until none is left, so a pool that is slow to
// start a helper only slows the job down: every part the helpers have not begun is done by the
// caller, and nothing waits for a helper that never runs. Parts may run in any order and at the same
// time; do_part must be safe for that. When calls throw, the exception of the lowest such part is
// rethrown (as itself, not wrapped) after every part has ended; the other parts still run.
//
// work_threads() is how many threads a job of many parts should use on this machine: the cores
// this process may run on, at most four. parts_for(amount, worth_a_part) cuts a job of `amount`
// units into one part per `worth_a_part` units, at least one and at most work_threads();
// part_start(amount, parts, part) is where that part of `parts` even parts begins (part == parts
// gives `amount`). Any thread may call any of them.
#pragma once

#include <cstddef>
#include <functional>

namespace ovidra::runtime {

void run_parts(std::size_t parts, const std::function<void(std::size_t)>& do_part);

std::size_t work_threads();
std::size_t parts_for(std::size_t amount, std::size_t worth_a_part);
std::size_t part_start(std::size_t amount, std::size_t parts, std::size_t part);

}  // namespace ovidra::runtime
