# Gives the test prefix a root for UNC paths: \\localhost\<share>\... reaches <build>/unc/localhost/<share>,
# so that host tests can play another computer's shared folders.
file(MAKE_DIRECTORY ${UNC_ROOT}/localhost ${PREFIX}/dosdevices)
file(CREATE_LINK ${UNC_ROOT} ${PREFIX}/dosdevices/unc SYMBOLIC)
