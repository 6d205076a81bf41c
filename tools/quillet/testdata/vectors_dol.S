# In a translated differential program vec_print is served by the test harness through a hook site.
        .text
        .globl vec_print
vec_print:
        blr
