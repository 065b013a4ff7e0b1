# One command runs Moradune, one command tests it.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all bootstrap build run test lint format bench package soak clean functions-doc

all: build

bootstrap:
	@scripts/bootstrap

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: bootstrap $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run $(BUILD)

test: build
	@scripts/test-all $(BUILD)

# clang-format's layout of the C++ and ESLint's findings in web/; make test runs it too.
lint: bootstrap
	@scripts/lint

# Lays the C++ out as .clang-format says.
format:
	@scripts/cpp-sources | xargs $${CLANG_FORMAT:-clang-format-14} -i

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target moradune_benchmarks
	@scripts/bench $(BUILD)

# docs/functions.md from the registry's own descriptions (a test fails when it is stale).
functions-doc: build
	$(BUILD)/server/moradune-server --describe-functions=markdown > docs/functions.md.new
	mv docs/functions.md.new docs/functions.md

# The Debian package, from an optimised build of its own without the test hooks (stripped by
# cpack); only what it ships is built.
PACKAGE_BUILD ?= build-package
package: bootstrap
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORADUNE_TEST_HOOKS=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target moradune moradune-server moradune_desktop_files
	rm -f $(PACKAGE_BUILD)/moradune_*.deb
	cd $(PACKAGE_BUILD) && cpack -G DEB

# The long runs (root and the network to the Debian mirror): never part of make test.
soak: package
	@scripts/soak $(PACKAGE_BUILD)

clean:
	rm -rf $(BUILD) web/dist
