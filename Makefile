# The two commands of the project. Both install the Debian packages first.
.PHONY: deps run test build-dev build-release build-tsan

JOBS ?= $(shell nproc)

deps:
	./scripts/install-deps.sh

build-dev: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

build-release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

build-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)

run: build-release
	@if [ ! -x build/release/app/ovidra ]; then echo "ovidra: the program is not built yet"; exit 1; fi
	build/release/app/ovidra

# The player core's threaded cases run a second time under ThreadSanitizer.
test: build-dev
	ctest --preset dev -j $(JOBS)
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS) --target tsan_tests
	ctest --preset tsan -j $(JOBS)
