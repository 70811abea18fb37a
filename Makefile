# Quick start: `make demo` installs what is missing, builds and transcodes
# generated sample audio with the live display; `make test` runs every test.
JOBS ?= $(shell nproc)
RELEASE := build/release
SANITIZE := build/sanitize

.PHONY: deps release sanitize demo test clean

deps:
	@./scripts/install-deps

release: deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(RELEASE) -j $(JOBS)

sanitize: deps
	cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DWITH_SANITIZERS=ON >/dev/null
	cmake --build $(SANITIZE) -j $(JOBS)

demo: release
	./scripts/demo $(RELEASE)

# The whole suite twice: the Release build, then under AddressSanitizer and UBSan.
test: release sanitize
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS)
	cd $(SANITIZE) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build demo
