# The two commands of the project. Both install the Debian packages first.
.PHONY: deps run test build-dev build-release build-tsan build-fuzz build-lint

JOBS ?= $(shell nproc)
# The suites mostly wait on timers, sockets and real-time playback (a run of them uses about a sixth
# of a core per test on average), so CTest runs more at once than there are cores; the page's checks
# and the whole-program runs, which do compute, count as two.
TEST_JOBS ?= $(shell n=$$(nproc); echo $$(( n < 4 ? 8 : 2 * n )))

# Configure and build one preset (its build preset names the targets, else everything).
define build_preset
	cmake --preset $(1)
	cmake --build --preset $(1) -j $(JOBS)
endef

deps:
	./scripts/install-deps.sh

build-dev: deps
	$(call build_preset,dev)

build-release: deps
	$(call build_preset,release)

build-tsan: deps
	$(call build_preset,tsan)

build-fuzz: deps
	$(call build_preset,fuzz)

build-lint: deps
	$(call build_preset,lint)

run: build-release
	@if [ ! -x build/release/app/ovidra ]; then echo "ovidra: the program is not built yet"; exit 1; fi
	build/release/app/ovidra

# Layout, the include layers and the core's header comments are checked before anything is built;
# then clang's thread-safety analysis compiles the player core (the lint preset). The player core's
# threaded cases run a second time under ThreadSanitizer; each fuzz target runs a few seconds over
# its seeds (scripts/fuzz.sh runs them for longer). A test that passed only on its rerun is listed
# after its suite and again at the end.
test: deps
	./scripts/check-format.sh
	./scripts/check-layers.sh
	./scripts/check-core-docs.sh
	$(call build_preset,lint)
	$(call build_preset,dev)
	./scripts/ctest-reruns.sh run build/dev --preset dev -j $(TEST_JOBS)
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS) --target tsan_tests
	./scripts/ctest-reruns.sh run build/tsan --preset tsan -j $(JOBS)
	$(call build_preset,fuzz)
	ctest --preset fuzz -j $(JOBS)
	./scripts/ctest-reruns.sh summary build/dev build/tsan
