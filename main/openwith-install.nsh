; The installer's part in "Open with" for .bmp files: listed there, not made the default program. The launcher runs
; the viewer in the user's own folder, as the Start-menu entry does. SHCTX is the machine's classes for an
; installation for all users, the user's own otherwise.
WriteRegStr SHCTX "Software\Classes\Applications\bmpviewer.exe" "FriendlyAppName" "BMP Viewer"
WriteRegStr SHCTX "Software\Classes\Applications\bmpviewer.exe\SupportedTypes" ".bmp" ""
WriteRegStr SHCTX "Software\Classes\Applications\bmpviewer.exe\shell\open\command" "" '"$INSTDIR\bmpviewer-launcher.exe" "%1"'
WriteRegStr SHCTX "Software\Classes\.bmp\OpenWithList\bmpviewer.exe" "" ""
