# Quick start: `make demo` installs what is missing, builds and transcodes
# generated sample audio with the live display; `make test` runs every test.
JOBS ?= $(shell nproc)
RELEASE := build/release
SANITIZE := build/sanitize
TSAN := build/tsan

# ThreadSanitizer (GCC 12) puts its shadow memory at fixed addresses and dies
# with "unexpected memory mapping" on kernels that randomize mappings with more
# than 28 bits (vm.mmap_rnd_bits; 32 on some recent kernels). Its tree's suite
# therefore runs with address randomization off, through setarch -R, which
# every program the tests start inherits; that needs no root and changes
# nothing on the machine, unlike lowering vm.mmap_rnd_bits. Where the
# personality call is refused (some container sandboxes) the suite runs as
# it is, which works wherever the randomization is 28 bits or fewer.
NO_ASLR := $(shell setarch $$(uname -m) -R true 2>/dev/null && echo setarch $$(uname -m) -R)

.PHONY: deps release sanitize tsan demo test clean

deps:
	@./scripts/install-deps

release: deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(RELEASE) -j $(JOBS)

sanitize: deps
	cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DWITH_SANITIZERS=ON >/dev/null
	cmake --build $(SANITIZE) -j $(JOBS)

tsan: deps
	cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=Debug -DWITH_TSAN=ON >/dev/null
	cmake --build $(TSAN) -j $(JOBS)

demo: release
	./scripts/demo $(RELEASE)

# The whole suite three times: the Release build, under AddressSanitizer and
# UBSan, then under ThreadSanitizer.
test: release sanitize tsan
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS)
	cd $(SANITIZE) && ctest --output-on-failure -j $(JOBS)
	cd $(TSAN) && $(NO_ASLR) ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build demo
