# The two commands that do everything on a fresh machine:
#   make demo   configure, build and run the four programs on the bundled examples
#   make test   configure, build and pass the whole test suite
# Both first install the Debian packages the build needs (.ci/deps, as root
# or through sudo without a password), or stop with the apt-get line to run.
# Also: make asan-test (the suite under AddressSanitizer + UBSan), make bench,
# make clang-test (the suite built with clang++), make tsan-test (the
# threaded tests under ThreadSanitizer), make format (apply
# .clang-format), make format-check (what CI checks), make tidy (clang-tidy
# over TIDY_FOLDERS; TIDY_BASE=main checks only the files changed since main),
# make package (the Debian package, in $(BUILD)/), make pictures (the
# README's chaninfo pictures in docs/pictures/, drawn from the examples).
# WERROR=ON builds with -Werror, as CI does.

BUILD      ?= build
ASAN_BUILD ?= build-asan
CLANG_BUILD ?= build-clang
TSAN_BUILD ?= build-tsan
# The tests that run builds on several threads: fading's in-process builds
# and fadgen's end-to-end runs (the programs built with the sanitizer too).
TSAN_TESTS ?= BuildThreads|BuildIqFile|SimdForms|PackAhead|DiskFailures|GoldenBuilds|BuildEndToEnd
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
OUT        ?= out
WERROR     ?= OFF
SOURCES     = $(shell git ls-files '*.cc' '*.h')
# The folders clang-tidy finds nothing in; a folder joins once it is clean.
TIDY_FOLDERS ?= platform common dynamic fading scenconv fadgen chaninfo scengen bench testing
TIDY_BASE   ?=

.PHONY: scengen-picture all deps build demo test asan-test clang-test tsan-test bench package pictures format format-check tidy clean

all: build

deps:
	@sh .ci/deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHSIM_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	rm -rf $(OUT) && mkdir -p $(OUT)
	sh examples/scenconv/run.sh $(CURDIR)/$(BUILD)/scenconv/scenconv $(CURDIR)/$(OUT)/scenconv
	sh examples/fadgen/run.sh $(CURDIR)/$(BUILD)/fadgen/fadgen $(CURDIR)/$(OUT)/fadgen
	sh examples/scengen/run.sh $(CURDIR)/$(BUILD)/scengen/scengen $(CURDIR)/$(BUILD)/scenconv/scenconv $(CURDIR)/$(OUT)/scengen
	sh examples/chaninfo/pictures.sh $(BUILD) $(OUT)/chaninfo

# The README's picture of the scengen chain: the tunnel train written by
# scengen, converted by scenconv, drawn by chaninfo (needs rsvg-convert from
# librsvg2-bin for the PNG).
scengen-picture: build
	rm -rf $(OUT)/picture && mkdir -p $(OUT)/picture docs/pictures
	$(BUILD)/scengen/scengen hst-3 --fd 400 --update-rate 455 --config examples/scengen $(OUT)/picture/TUNNEL.TXT
	cd examples/scengen && $(CURDIR)/$(BUILD)/scenconv/scenconv -o $(CURDIR)/$(OUT)/picture/TUNNEL.TXT $(CURDIR)/$(OUT)/picture/TUNNEL.DAT </dev/null
	cd $(OUT)/picture && $(CURDIR)/$(BUILD)/chaninfo/chaninfo --config $(CURDIR)/examples/scengen --svg TUNNEL.svg TUNNEL.DAT >/dev/null
	rsvg-convert $(OUT)/picture/TUNNEL.svg -o docs/pictures/scengen-tunnel.png

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

asan-test: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCHSIM_SANITIZE=ON -DCHSIM_BENCH=OFF -DCHSIM_WERROR=$(WERROR)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

clang-test: deps
	cmake -S . -B $(CLANG_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCHSIM_BENCH=OFF -DCHSIM_WERROR=$(WERROR)
	cmake --build $(CLANG_BUILD) -j $(JOBS)
	cd $(CLANG_BUILD) && ctest --output-on-failure -j $(JOBS)

tsan-test: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHSIM_SANITIZE=thread -DCHSIM_BENCH=OFF -DCHSIM_WERROR=$(WERROR)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target fading_tests fadgen_tests fadgen
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

pictures: build
	sh examples/chaninfo/pictures.sh $(BUILD) docs/pictures

bench: build
	sh bench/run.sh $(CURDIR)/$(BUILD)

package: build
	cd $(BUILD) && cpack -G DEB
	@echo "Install it with: sudo apt install ./$$(cd $(BUILD) && ls chsim-tools_*.deb | sed 's|^|$(BUILD)/|')"

format:
	clang-format -i $(SOURCES)

format-check:
	clang-format --dry-run --Werror $(SOURCES)

tidy:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHSIM_WERROR=$(WERROR) >/dev/null
	@set -f; paths="$(foreach f,$(TIDY_FOLDERS),$(f)/*.cc)"; \
	if [ -n "$(TIDY_BASE)" ]; then files=$$(git diff --name-only --diff-filter=d $(TIDY_BASE) -- $$paths); \
	else files=$$(git ls-files -- $$paths); fi; \
	echo "clang-tidy: $$(echo $$files | wc -w) files"; \
	[ -z "$$files" ] || printf '%s\n' $$files | xargs -P $(JOBS) -n 1 clang-tidy -p $(BUILD) --quiet

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(CLANG_BUILD) $(TSAN_BUILD) $(OUT)
