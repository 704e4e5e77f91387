# The extender's sources, named once for the two builds that use them: the
# DOS program DOS4GW.EXE (dos/CMakeLists.txt) and the host's tests of its
# logic against a fake machine (tests/dos/CMakeLists.txt).
#   dosxmachine  the machine's side, DOS only: the assembly and the 16-bit
#                start-up, which mach.h stands for on the host
#   dosxlogic    everything else, which reaches the machine through mach.h
# Both take the LE format from le/ besides.
# In the order of the DOS image, which the link keeps.
set(dosxdir ${CMAKE_CURRENT_LIST_DIR})
set(dosxmachine start.S switch.S isr.S dpmic.S boot16.cpp)
set(dosxlogic main.cpp desc.cpp intr.cpp int21.cpp dpmi.cpp dpmic.cpp pool.cpp vcpi.cpp xms.cpp raw.cpp a20.cpp)
list(TRANSFORM dosxmachine PREPEND ${dosxdir}/)
list(TRANSFORM dosxlogic PREPEND ${dosxdir}/)
