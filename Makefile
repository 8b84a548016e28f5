# make run   installs what is missing, builds and opens the chat window
# make test  installs what is missing, builds and runs every test
# make deb   builds the Debian package into build-deb/
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build run test deb clean

deps:
	./scripts/install-deps

build: deps
	cmake --preset default -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/app/multichat

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

deb: deps
	./scripts/install-deps dpkg-dev file
	cmake --preset deb
	cmake --build build-deb -j $(JOBS)
	cd build-deb && cpack -G DEB

clean:
	rm -rf $(BUILD) build-deb
