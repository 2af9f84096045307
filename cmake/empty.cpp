// Engine libraries are made of whole static families; this file gives CMake a source.
