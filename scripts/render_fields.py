"""Screenshots of the micro fields that microfields writes (fields.pvd), drawn
by ParaView offscreen: the von Mises stress and the equivalent plastic strain
of one load step, element by element.

usage: pvbatch render_fields.py FOLDER [STEP]   (scripts/render-fields runs it)

Writes FOLDER/fields_von_mises.png and FOLDER/fields_equivalent_plastic_strain.png
of load step STEP (default: the last one).
"""
import os
import sys

from paraview.simple import (
    ColorBy, CreateRenderView, GetColorTransferFunction, GetScalarBar, Hide, PVDReader, PythonCalculator,
    ResetCamera, SaveScreenshot, Show, Text, UpdatePipeline)


def fail(what):
    """A bad argument or input: the message and exit status 2."""
    sys.stderr.write("%s: %s\n" % (os.path.basename(sys.argv[0]), what))
    sys.exit(2)


def chosen_steps(arg, count):
    """The load steps of STEPS: one step, "a:b", "a:b:every" or "all"; None for the last."""
    if arg is None:
        return None
    if arg == "all":
        return list(range(1, count + 1))
    parts = arg.split(":")
    if len(parts) > 3 or not all(p.isdigit() and int(p) > 0 for p in parts):
        fail("the steps \"%s\" are not a step, a:b, a:b:every or all" % arg)
    first, last, every = (int(parts[0]), int(parts[1]) if len(parts) > 1 else int(parts[0]),
                          int(parts[2]) if len(parts) > 2 else 1)
    for s in (first, last):
        if not 1 <= s <= count:
            fail("step %d is not one of the %d load steps of fields.pvd" % (s, count))
    if last < first:
        fail("the steps \"%s\" run backwards" % arg)
    return list(range(first, last + 1, every))


def picture(png, step, by_step):
    """fields_von_mises.png, or fields_von_mises_0012.png where several steps are drawn."""
    return png if not by_step else png.replace(".png", "_%04d.png" % step)


folder = sys.argv[1]
reader = PVDReader(FileName=os.path.join(folder, "fields.pvd"))
times = list(reader.TimestepValues) if reader.TimestepValues else [0.0]
steps_asked = chosen_steps(sys.argv[2] if len(sys.argv) > 2 else None, len(times))


def draw(step, by_step):
    """The two pictures of one load step."""
    time = times[step - 1]
    UpdatePipeline(time=time, proxy=reader)

    # The von Mises stress of the element's stress tensor (XX YY ZZ XY YZ XZ, tensor shears).
    mises = PythonCalculator(Input=reader, ArrayAssociation="Cell Data", ArrayName="von_mises_stress")
    mises.Expression = ("sqrt(0.5*((stress[:,0]-stress[:,1])**2+(stress[:,1]-stress[:,2])**2+(stress[:,2]-stress[:,0])**2)"
                        "+3*(stress[:,3]**2+stress[:,4]**2+stress[:,5]**2))")

    view = CreateRenderView()
    view.ViewSize = [900, 800]
    view.ViewTime = time
    view.OrientationAxesVisibility = 0
    view.Background = [1, 1, 1]
    try:
        view.UseColorPaletteForBackground = 0
    except AttributeError:
        pass

    shots = [("von_mises_stress", "von Mises stress (MPa)", "fields_von_mises.png"),
             ("equivalent_plastic_strain", "equivalent plastic strain", "fields_equivalent_plastic_strain.png")]
    for array, label, png in shots:
        display = Show(mises, view)
        ColorBy(display, ("CELLS", array))
        display.RescaleTransferFunctionToDataRange(False, True)
        lut = GetColorTransferFunction(array)
        lut.ApplyPreset("Viridis (matplotlib)", True)
        bar = GetScalarBar(lut, view)
        bar.Title = label
        bar.ComponentTitle = ""
        bar.TitleColor = bar.LabelColor = [0, 0, 0]
        bar.WindowLocation = "Any Location"
        bar.Orientation = "Vertical"
        bar.Position = [0.86, 0.15]
        bar.ScalarBarLength = 0.7
        display.SetScalarBarVisibility(view, True)
        title = Text(Text="%s, load step %d of %d (time %g)" % (label, step, len(times), time))
        tdisplay = Show(title, view)
        tdisplay.Color = [0, 0, 0]
        tdisplay.WindowLocation = "Upper Center"
        tdisplay.FontSize = 14
        view.CameraPosition = [0.5, 0.5, 3.0]
        view.CameraFocalPoint = [0.5, 0.5, 0.0]
        view.CameraViewUp = [0, 1, 0]
        ResetCamera(view)
        view.CameraParallelProjection = 1
        SaveScreenshot(os.path.join(folder, picture(png, step, by_step)), view, ImageResolution=[900, 800])
        print("render_fields.py: wrote %s" % os.path.join(folder, picture(png, step, by_step)))
        Hide(title, view)
        display.SetScalarBarVisibility(view, False)
        Hide(mises, view)


for k in steps_asked or [len(times)]:
    draw(k, steps_asked is not None and len(steps_asked) > 1)
