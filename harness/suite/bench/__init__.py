"""The speed goals of ./suite bench: what each compares (ours against its reference), how a
side is measured, and what one trace record costs against its floor."""
