# make demo   install what is missing, build, parse the example files, print what was read
# make test   install what is missing, build, run the whole test suite
# make bench  run the benchmark against peer libraries
PYTHON ?= python3
VENV ?= .venv
PY := $(VENV)/bin/python
BUILD_DIR ?= build
CMAKE_ARGS ?=
DEBIAN_PACKAGES := libpugixml-dev nlohmann-json3-dev
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
PYTEST_ARGS ?=
# NO_SETUP=1 builds and tests with an existing environment (e.g. a shared VENV).
ifeq ($(NO_SETUP),1)
SETUP_DEP :=
else
SETUP_DEP := setup
endif

.PHONY: setup build demo test bench sanitize clean

setup: $(VENV)/.setup-done

$(VENV)/.setup-done: pyproject.toml tools/extras.py
	@missing=""; for p in $(DEBIAN_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then echo "installing Debian packages:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; fi
	test -x $(PY) || $(PYTHON) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip
	$(PY) -m pip install -q scikit-build-core 'pybind11>=3' cmake ninja numpy $$($(PY) tools/extras.py test)
	touch $@

build: $(SETUP_DEP)
	$(VENV)/bin/cmake -S . -B $(BUILD_DIR) -G Ninja -DPython_EXECUTABLE=$(abspath $(PY)) \
	  -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) $(CMAKE_ARGS) > $(BUILD_DIR).configure.log \
	  || { cat $(BUILD_DIR).configure.log; exit 1; }
	$(VENV)/bin/cmake --build $(BUILD_DIR)

demo: build
	PYTHONPATH=$(abspath $(BUILD_DIR)) $(PY) tools/demo.py

test: build
	PYTHONPATH=$(abspath $(BUILD_DIR)) $(PY) -m pytest -q $(PYTEST_ARGS) tests

bench: build
	$(PY) -m pip install -q $$($(PY) tools/extras.py bench)
	PYTHONPATH=$(abspath $(BUILD_DIR)) $(PY) bench/run.py $(BENCH_ARGS)

# AddressSanitizer + UndefinedBehaviorSanitizer build of the extension, the whole
# test suite run under it with leak detection. The interpreter is not
# instrumented, so the sanitizer runtime (and the C++ runtime it intercepts)
# is preloaded.
SAN_BUILD_DIR ?= build-asan
sanitize: $(SETUP_DEP)
	$(MAKE) build NO_SETUP=1 BUILD_DIR=$(SAN_BUILD_DIR) \
	  CMAKE_ARGS="-DZERITH_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo"
	LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libstdc++.so)" \
	ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=30:abort_on_error=0 \
	LSAN_OPTIONS=suppressions=$(abspath tools/lsan.supp):print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 PYTHONMALLOC=malloc \
	PYTHONPATH=$(abspath $(SAN_BUILD_DIR)) $(PY) -m pytest -q -p no:cacheprovider $(PYTEST_ARGS) tests

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR).configure.log $(SAN_BUILD_DIR) $(SAN_BUILD_DIR).configure.log
