# Draws the panel bar's four 18x18 arrows side by side on teal (the mask colour) and writes them as a bitmap
# resource (bitmaprc.cmake).
#   cmake -DOUT=<file.rc> -P panelbtn.cmake
# Images: 0 points right, 1 left, 2 down, 3 up.
set(CELL 18)
set(TEAL "128;128;0")      # blue, green, red
set(DARK "64;64;64")

# A solid triangle pointing right, its tip at x 11, its base at x 6 across y 3 to 14; the other images are
# mirrored or turned.
function(pixel i x y out)
    if(i EQUAL 1)
        math(EXPR x "17 - ${x}")
    elseif(i EQUAL 2)
        set(t ${x})
        set(x ${y})
        set(y ${t})
    elseif(i EQUAL 3)
        set(t ${x})
        math(EXPR x "17 - ${y}")
        set(y ${t})
    endif()
    set(c ${TEAL})
    if(x GREATER_EQUAL 6 AND x LESS_EQUAL 11)
        math(EXPR reach "2 * (11 - ${x}) + 1")
        math(EXPR d "2 * ${y} - 17")
        if(d LESS 0)
            math(EXPR d "0 - ${d}")
        endif()
        if(d LESS_EQUAL reach)
            set(c ${DARK})
        endif()
    endif()
    set(${out} ${c} PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/bitmaprc.cmake)
math(EXPR W "${CELL} * 4")
kel_write_bitmap_rc(${OUT} YR_IDC_IMG_PANELBTN "panelbtn.cmake: the panel bar's arrows" ${W} ${CELL} ${CELL} pixel)
