# The SIMD kernels are compiled for their instruction sets file by file and chosen at run time, so
# the program still runs on processors without them. Used by the runtime library and by the
# kernel tests' own build for arm64.
function(vesk_kernel_flags directory processor)
    if(processor MATCHES "x86_64|AMD64|amd64")
        set_source_files_properties(${directory}/KernelsAvx2.cpp PROPERTIES
            COMPILE_OPTIONS "-mavx2;-mfma;-mf16c;-O3")
        set(_avx512 "-mavx512f;-mavx512bw;-mavx512dq;-mavx512vl;-mavx2;-mfma;-mf16c;-O3")
        set_source_files_properties(${directory}/KernelsAvx512.cpp PROPERTIES
            COMPILE_OPTIONS "${_avx512}")
        set_source_files_properties(${directory}/KernelsAvx512Vnni.cpp PROPERTIES
            COMPILE_OPTIONS "${_avx512};-mavx512vnni")
    elseif(processor MATCHES "aarch64|arm64|ARM64")
        set_source_files_properties(${directory}/KernelsNeon.cpp PROPERTIES COMPILE_OPTIONS "-O3")
        set_source_files_properties(${directory}/KernelsNeonDot.cpp PROPERTIES
            COMPILE_OPTIONS "-march=armv8.2-a+dotprod;-O3")
    endif()
endfunction()
