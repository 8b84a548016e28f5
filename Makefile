# make run   installs what is missing, builds the program alone and opens its window
#            (RUN_ARGS="--nick Анна" passes options to it)
# make test  installs what is missing, builds everything and runs every test
# make deb   builds the Debian package into build-deb/
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
RUN_ARGS ?=

.PHONY: deps configure build run test deb clean

deps:
	./scripts/install-deps

configure: deps
	cmake --preset default -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only the program: the tests and benchmarks are not needed to chat.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target multichat
	./$(BUILD)/app/multichat $(RUN_ARGS)

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

deb: deps
	./scripts/install-deps dpkg-dev file
	cmake --preset deb
	cmake --build build-deb -j $(JOBS)
	cd build-deb && cpack -G DEB

clean:
	rm -rf $(BUILD) build-deb
