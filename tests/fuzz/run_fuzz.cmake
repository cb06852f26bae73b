# Runs the fuzzer for SECONDS from a fresh corpus grown from the generated seeds. Fails on any
# crash, sanitizer report or difference; the fuzzer's last lines give the number of executions.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/seeds ${WORK_DIR}/corpus ${WORK_DIR}/crashes)
if(SEED_MAKER)
    execute_process(COMMAND ${SEED_MAKER} ${WORK_DIR}/seeds RESULT_VARIABLE seed_result)
    if(NOT seed_result EQUAL 0)
        message(FATAL_ERROR "the seed corpus could not be made")
    endif()
endif()

# Inputs up to 64 KiB, so the raw background can fill several blocks; one input that takes
# 30 s is a hang.
execute_process(
    COMMAND ${FUZZER}
        -max_total_time=${SECONDS} -max_len=65536 -timeout=30 -rss_limit_mb=4096
        -print_final_stats=1 -artifact_prefix=${WORK_DIR}/crashes/
        ${WORK_DIR}/corpus ${WORK_DIR}/seeds
    RESULT_VARIABLE fuzz_result
    ERROR_VARIABLE fuzz_log)
file(WRITE ${WORK_DIR}/fuzz.log "${fuzz_log}")
string(REGEX MATCHALL "[^\n]*(Done [0-9]+ runs|stat::number_of_executed_units|==ERROR|SUMMARY|differ)[^\n]*"
       summary "${fuzz_log}")
list(JOIN summary "\n" summary)
message("${summary}")
if(NOT fuzz_result EQUAL 0)
    string(LENGTH "${fuzz_log}" log_length)
    math(EXPR tail_start "${log_length} - 6000")
    if(tail_start LESS 0)
        set(tail_start 0)
    endif()
    string(SUBSTRING "${fuzz_log}" ${tail_start} -1 log_tail)
    message("${log_tail}")
    message(FATAL_ERROR "the fuzzer failed (exit ${fuzz_result}); inputs in ${WORK_DIR}/crashes, log in ${WORK_DIR}/fuzz.log")
endif()
