# Quick start: `make demo` installs what is missing, builds and transcodes
# generated sample audio with the live display; `make test` runs every test;
# `make install` builds the install tree and installs it.
JOBS ?= $(shell nproc)
RELEASE := build/release
SANITIZE := build/sanitize
TSAN := build/tsan
# The install build: Release, no tests (so no GoogleTest needed).
DIST ?= build/dist
# Where `make install` installs; DESTDIR=DIR stages it under DIR.
PREFIX ?= /usr/local

.PHONY: deps release quiet-release sanitize tsan demo test dist install clean

deps:
	@./scripts/install-deps

release: deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(RELEASE) -j $(JOBS)

# The demo's build keeps its output in a log, shown only when it fails.
quiet-release: deps
	@echo "building $(RELEASE) (its output in $(RELEASE)/build.log) ..."
	@mkdir -p $(RELEASE)
	@{ cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release && cmake --build $(RELEASE) -j $(JOBS); } \
	  >$(RELEASE)/build.log 2>&1 || { tail -n 40 $(RELEASE)/build.log; echo "the build failed: $(RELEASE)/build.log"; exit 1; }

sanitize: deps
	cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DWITH_SANITIZERS=ON >/dev/null
	cmake --build $(SANITIZE) -j $(JOBS)

tsan: deps
	cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=Debug -DWITH_TSAN=ON >/dev/null
	cmake --build $(TSAN) -j $(JOBS)

demo: quiet-release
	@./scripts/demo $(RELEASE)

# The whole suite three times: the Release build, under AddressSanitizer and
# UBSan, and under ThreadSanitizer; at the same time where that pays. The
# script builds each tree and runs its suite as soon as it is built.
test: deps
	./scripts/run-tests $(JOBS)

# Configured once: a later `sudo make install` reconfigures nothing as root.
$(DIST)/CMakeCache.txt:
	cmake -S . -B $(DIST) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null

dist: $(DIST)/CMakeCache.txt
	cmake --build $(DIST) -j $(JOBS)

# cmake --install of the install tree (the README's Installing): as root
# into /usr/local, as a user `make install PREFIX=$HOME/.local`, or
# `make dist && sudo make install`.
install: dist
	DESTDIR="$(DESTDIR)" cmake --install $(DIST) --prefix "$(PREFIX)"

clean:
	rm -rf build demo
