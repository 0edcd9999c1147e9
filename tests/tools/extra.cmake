# Tests of the Python tools in tools/ (plain Debian python3 with numpy and matplotlib).
set(CAVITY_PYTHON /usr/bin/python3)
set(tools_dir ${CMAKE_CURRENT_LIST_DIR})

foreach(t result_file profiles vtk cli convergence)
  add_test(NAME tools_${t} COMMAND ${CAVITY_PYTHON} ${tools_dir}/test_${t}.py)
  set_tests_properties(tools_${t} PROPERTIES LABELS "tools" TIMEOUT 300
                       ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endforeach()

# tools/watch.py, on a run of the program in progress.
add_test(NAME tools_watch COMMAND ${CAVITY_PYTHON} ${tools_dir}/test_watch.py $<TARGET_FILE:cavity>)
set_tests_properties(tools_watch PROPERTIES LABELS "tools" TIMEOUT 600
                     ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)

# Skipped (exit 77) where pvpython is not installed.
add_test(NAME tools_paraview COMMAND ${CAVITY_PYTHON} ${tools_dir}/paraview_check.py)
set_tests_properties(tools_paraview PROPERTIES LABELS "tools" SKIP_RETURN_CODE 77 TIMEOUT 300
                     ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)

# tools/study.py on small cases, locally and through a Dask scheduler with two workers it
# starts on 127.0.0.1. Skipped (exit 77) where python3-distributed is not installed.
add_test(NAME tools_study COMMAND ${CAVITY_PYTHON} ${tools_dir}/test_study.py $<TARGET_FILE:cavity>)
set_tests_properties(tools_study PROPERTIES LABELS "tools" SKIP_RETURN_CODE 77 TIMEOUT 600
                     ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)

# tools/checkpoint_header.py on checkpoints of a real run stopped part-way.
add_test(NAME tools_checkpoint_header
         COMMAND ${CAVITY_PYTHON} ${tools_dir}/test_checkpoint_header.py $<TARGET_FILE:cavity>)
set_tests_properties(tools_checkpoint_header PROPERTIES LABELS "tools" TIMEOUT 300
                     ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)

# A three-grid study at Re 100 (16, 32, 64) at its defaults: the cases settle and psi at
# the primary vortex converges with a plausible order. Skipped (exit 77) like tools_study.
add_test(NAME tools_study_convergence
         COMMAND ${CAVITY_PYTHON} ${tools_dir}/test_study_convergence.py $<TARGET_FILE:cavity>)
set_tests_properties(tools_study_convergence PROPERTIES LABELS "tools" SKIP_RETURN_CODE 77
                     TIMEOUT 600 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)

# A 128 x 128 run at Re 100 to convergence, judged against Ghia et al.; long,
# so left out of ./test.sh unless --all is given.
add_test(NAME validation_ghia_re100
         COMMAND ${CAVITY_PYTHON} ${tools_dir}/validation.py $<TARGET_FILE:cavity> --grid 128)
set_tests_properties(validation_ghia_re100 PROPERTIES LABELS "validation;long" TIMEOUT 1800
                     ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)

# run.sh with and without arguments. It builds into build/ beside the sources: skipped
# (exit 77) unless that is the build under test.
add_test(NAME tools_run_script
         COMMAND ${CAVITY_PYTHON} ${tools_dir}/test_run_script.py $<TARGET_FILE:cavity>)
set_tests_properties(tools_run_script PROPERTIES LABELS "tools" SKIP_RETURN_CODE 77 TIMEOUT 600
                     ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)

# The settling verdict on known series, the end lines, and run.sh --settle on a 32 x 32 run.
# Skipped (exit 77) unless build/ beside the sources is the build under test, as run.sh
# builds there.
add_test(NAME tools_settling
         COMMAND ${CAVITY_PYTHON} ${tools_dir}/test_settling.py $<TARGET_FILE:cavity>)
set_tests_properties(tools_settling PROPERTIES LABELS "tools" SKIP_RETURN_CODE 77 TIMEOUT 600
                     ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)

# The study's scalings through the real program: one tau on every grid of a diffusive family.
add_test(NAME tools_scaling COMMAND ${CAVITY_PYTHON} ${tools_dir}/test_scaling.py $<TARGET_FILE:cavity>)
set_tests_properties(tools_scaling PROPERTIES LABELS "tools" TIMEOUT 300
                     ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)

# The README and docs/: length, the settings table, links, and their commands run as written.
add_test(NAME tools_docs COMMAND ${CAVITY_PYTHON} ${tools_dir}/test_docs.py $<TARGET_FILE:cavity>)
set_tests_properties(tools_docs PROPERTIES LABELS "tools" TIMEOUT 600
                     ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)

# run.sh builds build/ before it runs: the tests that start it take turns.
set_tests_properties(tools_run_script tools_settling tools_docs PROPERTIES RESOURCE_LOCK run_sh)
