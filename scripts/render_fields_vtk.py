"""Screenshots of the micro fields that microfields writes (fields.pvd), drawn
by VTK's own offscreen rendering where ParaView's Python modules are missing:
the von Mises stress and the equivalent plastic strain of one load step,
element by element, with a colour bar and a title.

usage: python3 render_fields_vtk.py FOLDER [STEP]   (scripts/render-fields runs it)

Writes FOLDER/fields_von_mises.png and FOLDER/fields_equivalent_plastic_strain.png
of load step STEP (default: the last one).
"""
import math
import os
import sys

import vtk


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
parser = vtk.vtkXMLDataParser()
parser.SetFileName(os.path.join(folder, "fields.pvd"))
if not parser.Parse():
    fail("%s: VTK's XML parser rejects it" % os.path.join(folder, "fields.pvd"))
collection = parser.GetRootElement().GetNestedElement(0)
steps = [(collection.GetNestedElement(i).GetAttribute("timestep"), collection.GetNestedElement(i).GetAttribute("file"))
         for i in range(collection.GetNumberOfNestedElements())]
steps_asked = chosen_steps(sys.argv[2] if len(sys.argv) > 2 else None, len(steps))


def draw(step, by_step):
    """The two pictures of one load step."""
    time, name = steps[step - 1]

    reader = vtk.vtkXMLUnstructuredGridReader()
    reader.SetFileName(os.path.join(folder, name))
    reader.Update()
    grid = reader.GetOutput()
    if reader.GetErrorCode() != 0 or grid.GetNumberOfCells() == 0:
        fail("%s: VTK cannot read it" % name)

    # The von Mises stress of the element's stress tensor (XX YY ZZ XY YZ XZ, tensor shears).
    stress = grid.GetCellData().GetArray("stress")
    mises = vtk.vtkDoubleArray()
    mises.SetName("von_mises_stress")
    for c in range(grid.GetNumberOfCells()):
        s = stress.GetTuple(c)
        mises.InsertNextValue(math.sqrt(0.5 * ((s[0] - s[1]) ** 2 + (s[1] - s[2]) ** 2 + (s[2] - s[0]) ** 2) +
                                        3.0 * (s[3] ** 2 + s[4] ** 2 + s[5] ** 2)))
    grid.GetCellData().AddArray(mises)

    shots = [("von_mises_stress", "von Mises stress (MPa)", "fields_von_mises.png"),
             ("equivalent_plastic_strain", "equivalent plastic strain", "fields_equivalent_plastic_strain.png")]
    for array, label, png in shots:
        lo, hi = grid.GetCellData().GetArray(array).GetRange()
        # Viridis, as ParaView's screenshots have it, through five of its colours.
        hi = hi if hi > lo else lo + 1.0
        ctf = vtk.vtkColorTransferFunction()
        for x, rgb in ((0.0, (0.267, 0.005, 0.329)), (0.25, (0.229, 0.322, 0.546)), (0.5, (0.128, 0.567, 0.551)),
                       (0.75, (0.369, 0.789, 0.383)), (1.0, (0.993, 0.906, 0.144))):
            ctf.AddRGBPoint(lo + x * (hi - lo), *rgb)
        lut = vtk.vtkLookupTable()
        lut.SetNumberOfTableValues(256)
        lut.SetTableRange(lo, hi)
        for i in range(256):
            lut.SetTableValue(i, *ctf.GetColor(lo + (hi - lo) * i / 255.0), 1.0)
        mapper = vtk.vtkDataSetMapper()
        mapper.SetInputData(grid)
        mapper.SetScalarModeToUseCellFieldData()
        mapper.SelectColorArray(array)
        mapper.SetLookupTable(lut)
        mapper.SetScalarRange(lut.GetTableRange())
        actor = vtk.vtkActor()
        actor.SetMapper(mapper)

        bar = vtk.vtkScalarBarActor()
        bar.SetLookupTable(lut)
        bar.SetTitle(label)
        bar.SetNumberOfLabels(6)
        bar.SetLabelFormat("%.3g")
        bar.UnconstrainedFontSizeOn()
        bar.SetPosition(0.84, 0.12)
        bar.SetWidth(0.12)
        bar.SetHeight(0.76)
        for prop in (bar.GetTitleTextProperty(), bar.GetLabelTextProperty()):
            prop.SetColor(0, 0, 0)
            prop.SetFontSize(14)
            prop.ShadowOff()
            prop.ItalicOff()
        title = vtk.vtkTextActor()
        title.SetInput("%s, load step %d of %d (time %g)" % (label, step, len(steps), float(time)))
        title.GetTextProperty().SetColor(0, 0, 0)
        title.GetTextProperty().SetFontSize(18)
        title.GetTextProperty().SetJustificationToCentered()
        title.GetPositionCoordinate().SetCoordinateSystemToNormalizedViewport()
        title.SetPosition(0.45, 0.94)

        renderer = vtk.vtkRenderer()
        renderer.SetBackground(1, 1, 1)
        renderer.SetViewport(0, 0, 1, 1)
        renderer.AddActor(actor)
        renderer.AddActor2D(bar)
        renderer.AddActor2D(title)
        # Looking down z at the cell, a little to the right so that the bar has room.
        x0, x1, y0, y1, _, _ = grid.GetBounds()
        camera = renderer.GetActiveCamera()
        camera.ParallelProjectionOn()
        camera.SetFocalPoint(0.5 * (x0 + x1) + 0.12 * (x1 - x0), 0.5 * (y0 + y1), 0.0)
        camera.SetPosition(0.5 * (x0 + x1) + 0.12 * (x1 - x0), 0.5 * (y0 + y1), 1.0 + (x1 - x0))
        camera.SetViewUp(0, 1, 0)
        camera.SetParallelScale(0.62 * max(x1 - x0, y1 - y0))
        renderer.ResetCameraClippingRange()

        window = vtk.vtkRenderWindow()
        window.SetOffScreenRendering(1)
        window.SetSize(900, 800)
        window.AddRenderer(renderer)
        window.Render()
        image = vtk.vtkWindowToImageFilter()
        image.SetInput(window)
        image.Update()
        writer = vtk.vtkPNGWriter()
        writer.SetFileName(os.path.join(folder, picture(png, step, by_step)))
        writer.SetInputConnection(image.GetOutputPort())
        writer.Write()
        print("render_fields_vtk.py: wrote %s" % os.path.join(folder, picture(png, step, by_step)))


for k in steps_asked or [len(steps)]:
    draw(k, steps_asked is not None and len(steps_asked) > 1)
