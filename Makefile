# Thin wrapper around the CMake presets: every step it takes is a plain command you can run yourself.
JOBS ?= $(shell nproc)
# Seconds each fuzz target runs: FUZZ_SECONDS for `make fuzz`, TEST_FUZZ_SECONDS inside `make test`.
FUZZ_SECONDS ?= 60
TEST_FUZZ_SECONDS ?= 20

.PHONY: all deps release debug run install deb icons test test-tsan bench screenshot fuzz format format-check clean

all: release

deps:
	scripts/install-deps

release: deps
	cmake --preset release
	cmake --build --preset release

debug: deps
	cmake --preset debug
	cmake --build --preset debug

# Builds the program and what it links, no test, and starts it.
run: deps
	cmake --preset release
	cmake --build --preset release --target orvanel
	./build/release/orvanel

# The two programs, their data files in share/orvanel, the desktop entry and the menu icon, under PREFIX.
PREFIX ?= /usr/local
install: deps
	cmake --preset release
	cmake --build --preset release --target orvanel orvanel-run
	cmake --install build/release --prefix $(PREFIX)

# The Debian package orvanel_<version>_<arch>.deb in build/deb/, from debian/ (the version is debian/changelog's).
# dpkg-buildpackage writes beside the source tree by default: the package, .buildinfo and .changes come here instead,
# and --post-clean removes the build folder it used (build/package) afterwards.
DEB_DIR = $(CURDIR)/build/deb
deb: deps
	rm -rf $(DEB_DIR)
	mkdir -p $(DEB_DIR)
	name=orvanel_$$(dpkg-parsechangelog -S Version)_$$(dpkg-architecture -q DEB_HOST_ARCH) && \
	ORVANEL_DEB_DIR=$(DEB_DIR) dpkg-buildpackage -b -us -uc -j$(JOBS) --post-clean \
		--buildinfo-file=$(DEB_DIR)/$$name.buildinfo --buildinfo-option=-u$(DEB_DIR) \
		--changes-file=$(DEB_DIR)/$$name.changes --changes-option=-u$(DEB_DIR)

# Draws the application icon files in data/ anew.
icons: release
	cmake --build --preset release --target orvanel_appicon
	QT_QPA_PLATFORM=offscreen ./build/release/tools/orvanel_appicon data

# The fuzz targets run briefly first so that ctest's summary is the last thing printed.
test: format-check debug deb
	cmake --preset fuzz
	cmake --build --preset fuzz --target fuzzers
	scripts/fuzz build/fuzz $(TEST_FUZZ_SECONDS)
	ctest --preset debug -j $(JOBS)

test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan -j $(JOBS)

bench: release
	cmake --build --preset release --target benchmarks
	scripts/bench build/release

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz --target fuzzers
	scripts/fuzz build/fuzz $(FUZZ_SECONDS)

# A picture of the main window for the README, drawn offscreen (no display needed).
screenshot: release
	cmake --build --preset release --target orvanel_screenshot
	mkdir -p docs
	QT_QPA_PLATFORM=offscreen ./build/release/tools/orvanel_screenshot docs/screenshot.png

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

# Fails on any file that make format would change.
format-check: deps
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
