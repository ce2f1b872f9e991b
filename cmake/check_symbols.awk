# Link-time edges of the module layer check (cmake/check_layers.cmake).
#
# Input: first the targets file, with a line "F <built file> <target>" per
# file a target builds and a line "A <target> <linked targets...>" per checked
# target (every target it links, directly or through what it links). Then
# `nm -A -g -P` listings of those files.
# Output: one line per symbol a checked target leaves undefined that only
# targets outside its links define: target, defining targets (comma
# separated), symbol, tab separated. Symbols no project target defines come
# from the system or third-party libraries and are not reported.
FNR == NR {
    if ($1 == "F") {
        owner[$2] = $3
    } else if ($1 == "A") {
        checked[$2] = 1
        for (i = 2; i <= NF; i++)
            allowed[$2, $i] = 1
    }
    next
}
NF < 3 { next }
{
    # "<archive>[<member>]:" or "<object>:"
    file = $1
    sub(/:$/, "", file)
    sub(/\[[^]]*\]$/, "", file)
    if (!(file in owner))
        next
    target = owner[file]
}
$3 == "U" {
    if (target in checked)
        need[target, $2] = 1
    next
}
# Lower-case w and v are weak references that may stay undefined.
$3 ~ /^[A-TV-Zui]$/ {
    if (index(" " defs[$2] " ", " " target " ") == 0)
        defs[$2] = defs[$2] " " target
}
END {
    for (key in need) {
        split(key, parts, SUBSEP)
        t = parts[1]
        sym = parts[2]
        if (!(sym in defs))
            continue
        n = split(substr(defs[sym], 2), owners, " ")
        ok = 0
        for (i = 1; i <= n; i++)
            if ((t, owners[i]) in allowed)
                ok = 1
        if (!ok) {
            list = owners[1]
            for (i = 2; i <= n; i++)
                list = list "," owners[i]
            print t "\t" list "\t" sym
        }
    }
}
