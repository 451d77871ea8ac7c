# The two commands: `make run` and `make test`. Both install what is missing first.
.PHONY: setup build run test clean

setup:
	@tools/setup.sh

build: setup
	cmake --preset release >/dev/null
	cmake --build --preset release -j $$(nproc)

run: build
	tools/run.sh

test: setup
	tools/test-all.sh

clean:
	rm -rf build
