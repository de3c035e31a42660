#!/usr/bin/env python3
"""The native tests in the code's stage folders, each named after what it tests.

Run from the root of a work tree whose tests/native/ is still one flat folder (any branch):
it renames with git mv, so history follows the files, into
tests/native/{image,localizers,decoders,line_scanners,region}/, rewrites the includes of the
moved test headers, and applies the patch at the end of this file three-way: the test build
takes the stage folders (test_native every one of them, the recovery configuration's program
the decoders folder whole). Nothing is committed.

  python3 scripts/moves/tests-stage-folders.py

The names: the tests of native-core/<stage>/<file>.* are tests/native/<stage>/<file>_test.cpp;
a further file about one part of it is <file>_<part>_test.cpp; the fast forms of a routine
checked against their plain forms, bit for bit, are <file>[_<part>]_kernel_test.cpp. A file
that holds the tests of several source files takes the name of one of them here and is split
after the move.
"""
import pathlib
import subprocess
import sys

NATIVE = "tests/native/"

# old name -> new name, under tests/native/.
MOVES = {
    # image/
    "bin_pair_kernel_test.cpp": "image/packed_bin_pair_kernel_test.cpp",
    "packed_kernel_test.cpp": "image/packed_kernel_test.cpp",
    "native_speed_kernel_test.cpp": "image/sampling_kernel_test.cpp",
    "contrast_bounds_kernel_test.cpp": "image/sampling_contrast_bounds_kernel_test.cpp",
    "contrast_bounds_select_test.cpp": "image/sampling_contrast_bounds_test.cpp",
    "sampling_test.cpp": "image/sampling_test.cpp",
    "segment_read_kernel_test.cpp": "image/segment_read_kernel_test.cpp",
    "kernel_shapes_test.cpp": "image/lib_kernel_test.cpp",
    # The whole-image operations, split after the move into a file per operation.
    "image_ops_test.cpp": "image/lib_test.cpp",
    # localizers/
    # The block and the oriented localiser, split after the move.
    "localisers_test.cpp": "localizers/localize_test.cpp",
    "retail_localisation_test.cpp": "localizers/shear_report_test.cpp",
    "shear_test.cpp": "localizers/shear_test.cpp",
    "shear_kernel_test.cpp": "localizers/shear_kernel_test.cpp",
    "shear_refine_kernel_test.cpp": "localizers/shear_refine_kernel_test.cpp",
    "stripes_test.cpp": "localizers/stripes_test.cpp",
    "stripes_kernel_test.cpp": "localizers/stripes_kernel_test.cpp",
    "stripes_edges_kernel_test.cpp": "localizers/stripes_steps_kernel_test.cpp",
    # decoders/
    "ean_fixture.hpp": "decoders/ean_fixture.hpp",
    "run_fixture.hpp": "decoders/run_fixture.hpp",
    "ean_test.cpp": "decoders/ean_test.cpp",
    "ean_blur_test.cpp": "decoders/ean_blur_test.cpp",
    "local_signal_test.cpp": "decoders/local_signal_test.cpp",
    "local_signal_kernel_test.cpp": "decoders/local_signal_kernel_test.cpp",
    "multi_profile_test.cpp": "decoders/multi_profile_test.cpp",
    "profile_test.cpp": "decoders/profile_test.cpp",
    "profile_pairs_kernel_test.cpp": "decoders/profile_steps_kernel_test.cpp",
    "runs_kernel_test.cpp": "decoders/half_cut_kernel_test.cpp",
    "retail_short_test.cpp": "decoders/retail_short_test.cpp",
    "run_ean_test.cpp": "decoders/run_ean_test.cpp",
    "run_profile_test.cpp": "decoders/run_profile_test.cpp",
    "transition_test.cpp": "decoders/transition_test.cpp",
    # line_scanners/
    "rows_fixture.hpp": "line_scanners/rows_fixture.hpp",
    "band_association_test.cpp": "line_scanners/band_association_test.cpp",
    "bands_test.cpp": "line_scanners/bands_test.cpp",
    "continuity_test.cpp": "line_scanners/continuity_test.cpp",
    "five_line_test.cpp": "line_scanners/five_line_test.cpp",
    "row_group_test.cpp": "line_scanners/row_group_test.cpp",
    "row_scan_test.cpp": "line_scanners/row_scan_test.cpp",
    "run_continuity_test.cpp": "line_scanners/run_continuity_test.cpp",
    # region/
    "battery_checks.hpp": "region/battery_checks.hpp",
    "assembly_test.cpp": "region/assembly_test.cpp",
    "region_geometry_test.cpp": "region/association_test.cpp",
    "experiment_test.cpp": "region/experiment_test.cpp",
    "line_memo_test.cpp": "region/experiment_line_memo_test.cpp",
    "line_memo_across_test.cpp": "region/experiment_line_memo_across_test.cpp",
    "reconcile_test.cpp": "region/frame_test.cpp",
    "identity_test.cpp": "region/identity_test.cpp",
    "scan_plans_test.cpp": "region/multi_scan_test.cpp",
    # The template fit's residual; the encoder's test goes to decoders/ after the move.
    "template_fit_test.cpp": "region/pattern_residual_test.cpp",
    "region_json_test.cpp": "region/region_json_test.cpp",
    "scan_policy_test.cpp": "region/region_scan_test.cpp",
    "retail_collector_test.cpp": "region/retail_pipeline_test.cpp",
    "profile_bytes_kernel_test.cpp": "region/retail_pipeline_kernel_test.cpp",
    "verified_coverage_test.cpp": "region/verified_coverage_test.cpp",
}

# Where the includes of the moved headers are rewritten (not scripts/: the move scripts'
# patches name the paths of their own time).
REWRITE_IN = ("tests/", "testkit/", "tools/", "docs/", "README.md")


def git(*args, **kw):
    return subprocess.run(["git", *args], check=True, text=True, capture_output=True, **kw).stdout


def tracked():
    return [f for f in git("ls-files").splitlines() if pathlib.Path(f).is_file()]


def move_files():
    for old, new in MOVES.items():
        src, dst = pathlib.Path(NATIVE + old), pathlib.Path(NATIVE + new)
        if src.exists() and not dst.exists():
            dst.parent.mkdir(parents=True, exist_ok=True)
            git("mv", str(src), str(dst))


def rewrite_includes():
    headers = {NATIVE + old: NATIVE + new for old, new in MOVES.items() if old.endswith(".hpp")}
    for f in tracked():
        if not f.startswith(REWRITE_IN) or not f.endswith((".cpp", ".hpp", ".md", ".txt")):
            continue
        path = pathlib.Path(f)
        text = path.read_text()
        moved = text
        for old, new in headers.items():
            moved = moved.replace('"' + old + '"', '"' + new + '"')
        if moved != text:
            path.write_text(moved)


def stage():
    git("add", "-A", "tests", "docs", "README.md")


def apply_patch():
    # A three-way apply needs the moves staged (they are its base).
    stage()
    patch = pathlib.Path(__file__).read_text().split("\n# --- patch ---\n", 1)[1]
    patch = "\n".join(line[2:] if line.startswith("# ") else line[1:] for line in patch.splitlines()) + "\n"
    subprocess.run(["git", "apply", "--3way", "--whitespace=nowarn"], input=patch, text=True, check=True)


def main():
    if not pathlib.Path("native-core/native.hpp").exists() or not pathlib.Path(NATIVE).is_dir():
        sys.exit("run from the root of a quorvel work tree")
    move_files()
    rewrite_includes()
    if "--no-patch" not in sys.argv:
        apply_patch()
    stage()
    left = sorted(p.name for p in pathlib.Path(NATIVE).glob("*.cpp"))
    if left:
        sys.exit("left at the top of tests/native/ (add them to MOVES): " + " ".join(left))


if __name__ == "__main__":
    main()

# --- patch ---
# diff --git a/tests/CMakeLists.txt b/tests/CMakeLists.txt
# index 1cbec4b..600ca5c 100644
# --- a/tests/CMakeLists.txt
# +++ b/tests/CMakeLists.txt
# @@ -24,13 +24,17 @@ set_target_properties(quorvel_test_headers PROPERTIES POSITION_INDEPENDENT_CODE
#  target_precompile_headers(quorvel_test_headers PRIVATE <gtest/gtest.h> <nlohmann/json.hpp>
#    <algorithm> <array> <cmath> <cstdint> <cstring> <limits> <optional> <random> <string> <vector>)
#  
# -# One test program per folder; every *.cpp in the folder belongs to it, less the files named
# -# after EXCLUDE.
# -function(quorvel_test name dir)
# +# One test program per folder (or list of folders); every *.cpp in them belongs to it, less
# +# the files named after EXCLUDE.
# +function(quorvel_test name dirs)
#    cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
# -  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp)
# -  foreach(f ${ARG_EXCLUDE})
# -    list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/tests/${dir}/${f})
# +  set(sources)
# +  foreach(dir ${dirs})
# +    file(GLOB dir_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp)
# +    list(APPEND sources ${dir_sources})
# +    foreach(f ${ARG_EXCLUDE})
# +      list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/tests/${dir}/${f})
# +    endforeach()
#    endforeach()
#    if(NOT sources)
#      return()
# @@ -56,13 +60,26 @@ set_source_files_properties(${PROJECT_SOURCE_DIR}/tests/interface/regions_test.c
#  
#  quorvel_test(test_common common quorvel_medium_internal quorvel_testkit)
#  quorvel_test(test_multiformat multiformat quorvel_medium_internal quorvel_testkit)
# -quorvel_test(test_native native quorvel_medium_internal quorvel_testkit)
# -quorvel_test(test_recovery_core recovery quorvel_low_internal quorvel_testkit)
# -# The recovery configuration's profile decoders are the medium ones (tests/forms compares them
# -# bit for bit): their own tests run against the configuration the low tier shares with it.
# -foreach(decoder ean ean_blur profile run_ean run_profile multi_profile local_signal transition)
# -  target_sources(test_recovery_core PRIVATE ${PROJECT_SOURCE_DIR}/tests/native/${decoder}_test.cpp)
# +# The native tests stand in the code's stage folders (tests/native/<stage>/ for
# +# native-core/<stage>/), every one of them in test_native; a test file left at the top of
# +# tests/native/ would belong to no folder.
# +file(GLOB native_loose CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/native/*.cpp)
# +if(native_loose)
# +  message(FATAL_ERROR "tests/native/: ${native_loose} belongs in a stage folder (tests/native/<stage>/)")
# +endif()
# +file(GLOB native_entries CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}/tests
# +     ${PROJECT_SOURCE_DIR}/tests/native/*)
# +set(native_test_dirs)
# +foreach(entry ${native_entries})
# +  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/${entry})
# +    list(APPEND native_test_dirs ${entry})
# +  endif()
#  endforeach()
# +quorvel_test(test_native "${native_test_dirs}" quorvel_medium_internal quorvel_testkit)
# +# The recovery configuration's profile decoders are the medium ones (tests/forms compares them
# +# bit for bit): the decoders' own tests, the whole folder, run against the configuration the
# +# low tier shares with it as well.
# +quorvel_test(test_recovery_core "recovery;native/decoders" quorvel_low_internal quorvel_testkit)
#  quorvel_test(test_testkit testkit quorvel_medium_internal quorvel_testkit)
#  
#  # The front end (scanner/ and interface/) is the code that differs per tier, so its two
