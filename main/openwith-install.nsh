; The installer's part in "Open with" for .bmp files: listed there, not made the default program. SHCTX is the
; machine's classes for an installation for all users, the user's own otherwise.
WriteRegStr SHCTX "Software\Classes\Applications\bmpviewer.exe" "FriendlyAppName" "BMP Viewer"
WriteRegStr SHCTX "Software\Classes\Applications\bmpviewer.exe\SupportedTypes" ".bmp" ""
WriteRegStr SHCTX "Software\Classes\Applications\bmpviewer.exe\shell\open\command" "" '"$INSTDIR\bmpviewer.exe" "%1"'
WriteRegStr SHCTX "Software\Classes\.bmp\OpenWithList\bmpviewer.exe" "" ""
